// The fixed texts of the page in the current language, and everything drawn from them.
import { drawChats } from './chats.js';
import { composerDisplay } from './composer.js';
import { $ } from './dom.js';
import { drawFolders } from './folders.js';
import { drawHeader } from './header.js';
import { T, isGerman } from './texts.js';

export function applyTexts() {
  document.documentElement.lang = isGerman() ? 'de' : 'en';
  document.title = T.title;
  $('hFolders').textContent = T.hFolders;
  $('hChats').textContent = T.hChats;
  $('addFolder').title = T.addFolder;
  $('newChat').title = T.newChat;
  $('fpath').title = T.fpath;
  $('attach').title = T.attach;
  $('shot').title = T.shot;
  $('term').title = T.term;
  $('dropH').textContent = T.dropH;
  $('dropP').textContent = T.dropP;
  composerDisplay();
  drawHeader();
  drawFolders();
  drawChats();
}
