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
  // Names of the controls that show an icon or a short word; tooltips say more to those who point.
  for (const [id, name] of [['addFolder', T.addFolder], ['newChat', T.newChatName], ['attach', T.attach], ['shot', T.shot], ['term', T.term], ['more', T.more]]) {
    $(id).setAttribute('aria-label', name);
  }
  $('model').setAttribute('aria-label', T.modelLabel);
  $('reasoning').setAttribute('aria-label', T.reasoningLabel);
  $('modes').setAttribute('aria-label', T.modesLabel);
  $('web').setAttribute('aria-label', T.webName);
  $('feed').setAttribute('aria-label', T.feedLabel);
  $('pop').setAttribute('aria-label', T.suggestions);
  $('dropH').textContent = T.dropH;
  $('dropP').textContent = T.dropP;
  composerDisplay();
  drawHeader();
  drawFolders();
  drawChats();
}
