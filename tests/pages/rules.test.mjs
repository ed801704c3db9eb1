import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { prefersGerman, targetFor } from '../../web/index/rules.js';

const ORIGIN = 'https://127.0.0.1:47443';
const CHAT = `${ORIGIN}/chat`;

describe('target from the hash', () => {
  const cases = [
    ['no hash', '', CHAT],
    ['a bare #', '#', CHAT],
    ['a plain path', '#/chat/c-42_x', `${ORIGIN}/chat/c-42_x`],
    ['a path of 200 characters after the slash', `#/${'a'.repeat(200)}`, `${ORIGIN}/${'a'.repeat(200)}`],
    ['a path of 201 characters after the slash', `#/${'a'.repeat(201)}`, CHAT],
    ['a slash alone', '#/', CHAT],
    ['no leading slash', '#chat/x', CHAT],
    ['a protocol-relative path', '#//evil.example/chat', CHAT],
    ['a doubled slash inside', '#/chat//x', CHAT],
    ['a dot-dot segment', '#/chat/../admin', CHAT],
    ['a percent escape', '#/chat/%2e%2e/admin', CHAT],
    ['a query', '#/chat?x=1', CHAT],
    ['a full URL', '#https://evil.example/', CHAT],
    ['a newline after a valid path', '#/chat\n', CHAT],
  ];
  for (const [name, hash, expected] of cases) {
    test(name, () => assert.equal(targetFor(ORIGIN, hash), expected));
  }
});

describe('language choice', () => {
  const cases = [
    ['de', true],
    ['de-CH', true],
    ['DE', true],
    ['de-AT', true],
    ['dek', false],
    ['en-US', false],
    ['en-DE', false],
    ['', false],
    [undefined, false],
  ];
  for (const [language, german] of cases) {
    test(`${JSON.stringify(language)} -> ${german ? 'German' : 'English'}`, () =>
      assert.equal(prefersGerman(language), german));
  }
});
