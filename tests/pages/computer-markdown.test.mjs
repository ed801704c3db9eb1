import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openComputer, pagesInChromium } from './harness.mjs';

// Each input is drawn as an agent's final reply. The expected DOM is written with tag names only
// (copy buttons left out); text is escaped, so "&lt;" in an expectation is a "<" shown as text.
const CASES = [
  // blocks
  ['Hello', '<p>Hello</p>'],
  ['a\nb', '<p>a<br>b</p>'],
  ['a\r\nb', '<p>a<br>b</p>'],
  ['a\n\nb', '<p>a</p><p>b</p>'],
  ['   \n\nx\n \t', '<p>x</p>'],
  ['# One\n## Two\n### Three', '<h1>One</h1><h2>Two</h2><h3>Three</h3>'],
  ['#### Four', '<p>#### Four</p>'],
  ['#NoBlank', '<p>#NoBlank</p>'],
  [' # blank before', '<p> # blank before</p>'],
  ['para\n# Head\nmore', '<p>para</p><h1>Head</h1><p>more</p>'],
  ['- a\n* b\n- c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
  ['1. one\n- two', '<ol><li>one</li><li>two</li></ol>'],
  ['- a\n   - flat\n  12. too', '<ul><li>a</li><li>flat</li><li>too</li></ul>'],
  ['3. three\n\n- other', '<ol><li>three</li></ol><ul><li>other</li></ul>'],
  ['text\n- item\ntext', '<p>text</p><ul><li>item</li></ul><p>text</p>'],
  ['-no blank\n1.no blank', '<p>-no blank<br>1.no blank</p>'],
  ['```js\nlet a = 1;\n\n<b>x</b>\n```\nafter', '<div><pre>let a = 1;\n\n&lt;b&gt;x&lt;/b&gt;</pre></div><p>after</p>'],
  ['intro\n- item\n  ```\ncode\n   ``` trailing', '<p>intro</p><ul><li>item</li></ul><div><pre>code</pre></div>'],
  ['intro\n```\nunclosed\n# not a heading\n- nor an item', '<p>intro</p><div><pre>unclosed\n# not a heading\n- nor an item</pre></div>'],
  // inline marks
  ['a `code` **bold** _it_ end', '<p>a <code>code</code> <strong>bold</strong> <em>it</em> end</p>'],
  ['**a*b**', '<p>**a*b**</p>'],
  ['*single* and ** spaced', '<p>*single* and ** spaced</p>'],
  ['`**not bold**`', '<p><code>**not bold**</code></p>'],
  ['**`no nesting`**', '<p><strong>`no nesting`</strong></p>'],
  ['``\na `b\nc` d', '<p>``<br>a `b<br>c` d</p>'],
  ['snake_case_name', '<p>snake<em>case</em>name</p>'],
  ['# **Bold** head\n- _it_ item', '<h1><strong>Bold</strong> head</h1><ul><li><em>it</em> item</li></ul>'],
  // links and markup stay text
  ['[site](https://example.com) and https://example.com', '<p>[site](https://example.com) and https://example.com</p>'],
  ['<script>window.hit = 1</script>', '<p>&lt;script&gt;window.hit = 1&lt;/script&gt;</p>'],
  ['<img src=x onerror="window.hit = 2">', '<p>&lt;img src=x onerror="window.hit = 2"&gt;</p>'],
  ['[click](javascript:window.hit=3) <a href="javascript:window.hit=3">x</a>', '<p>[click](javascript:window.hit=3) &lt;a href="javascript:window.hit=3"&gt;x&lt;/a&gt;</p>'],
  ['&lt;b&gt; &amp; &#60;i&#62;', '<p>&amp;lt;b&amp;gt; &amp;amp; &amp;#60;i&amp;#62;</p>'],
  ['# <i>x</i>\n- `<svg onload=window.hit=4>`', '<h1>&lt;i&gt;x&lt;/i&gt;</h1><ul><li><code>&lt;svg onload=window.hit=4&gt;</code></li></ul>'],
  ['```\n</pre><img src=x onerror=window.hit=5>\n```', '<div><pre>&lt;/pre&gt;&lt;img src=x onerror=window.hit=5&gt;</pre></div>'],
];

function drawnShape() {
  const shape = (node) => {
    if (node.nodeType === Node.TEXT_NODE) return node.data.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
    if (node.tagName === 'BUTTON') return '';
    const tag = node.tagName.toLowerCase();
    const inner = [...node.childNodes].map(shape).join('');
    return tag === 'br' ? '<br>' : `<${tag}>${inner}</${tag}>`;
  };
  const replies = document.querySelectorAll('.reply .md');
  const md = replies[replies.length - 1];
  const elements = [...md.querySelectorAll('*')];
  return {
    html: [...md.childNodes].map(shape).join(''),
    tags: [...new Set(elements.map((e) => e.tagName.toLowerCase()))],
    attributes: [...new Set(elements.flatMap((e) => e.getAttributeNames()))],
  };
}

describe('workspace page markdown in chromium', () => {
  const pages = pagesInChromium();

  test('replies are drawn in the markdown subset, with every text as text', async () => {
    const page = await openComputer(pages, { answers: { computer_state: { value: { german: false, platform: 'linux', folders: [], log: [] } } } });
    await page.waitForSelector('#emptyH:not(:empty)');
    await page.evaluate(() => {
      window.hit = 0;
    });
    for (const [input, expected] of CASES) {
      await page.evaluate((text) => window.__amb({ type: 'message', text }), input);
      const drawn = await page.evaluate(drawnShape);
      assert.equal(drawn.html, expected, JSON.stringify(input));
      const allowed = new Set(['p', 'br', 'h1', 'h2', 'h3', 'ul', 'ol', 'li', 'div', 'pre', 'code', 'strong', 'em', 'button']);
      assert.deepEqual(drawn.tags.filter((tag) => !allowed.has(tag)), [], JSON.stringify(input));
      assert.deepEqual(drawn.attributes.filter((name) => name !== 'class' && name !== 'type'), [], JSON.stringify(input));
    }
    await page.waitForTimeout(100); // an image that slipped through would have failed to load by now
    assert.equal(await page.evaluate(() => window.hit), 0);
    assert.equal(await page.locator('.reply img, .reply script, .reply a, .reply svg').count(), 0);
  });

  test('info blocks and a redrawn reply use the same subset', async () => {
    const page = await openComputer(pages, { answers: { computer_state: { value: { german: false, platform: 'linux', folders: [], log: [] } } } });
    await page.waitForSelector('#emptyH:not(:empty)');
    await page.evaluate(() => {
      window.__amb({ type: 'info', text: '## Note\n- <b>one</b>' });
      window.__amb({ type: 'delta', text: '**a' });
      window.__amb({ type: 'delta', text: '**a** <i>' });
    });
    await page.waitForFunction(() => document.querySelector('.reply .md strong')?.textContent === 'a');
    assert.equal(await page.$eval('.info .md', (md) => md.innerHTML), '<h2 class="mdh">Note</h2><ul><li>&lt;b&gt;one&lt;/b&gt;</li></ul>');
    assert.equal(await page.$eval('.reply .md', (md) => md.innerHTML), '<p><strong>a</strong> &lt;i&gt;</p>');
  });
});
