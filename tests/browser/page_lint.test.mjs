// The rules every page script keeps: no markup built from strings, and dictionary keys written
// literally as the first argument of t( unless an /*i18n-ok: comment says why not.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PAGE_SCRIPTS, readText } from './page_scripts.mjs';

const MARKUP_WRITERS = /\b(innerHTML|outerHTML|insertAdjacentHTML)\b|\bdocument\s*\.\s*write(ln)?\s*\(/;

// The first argument of the call whose "(" is at `open`: up to its top-level "," or ")".
export function firstArgument(text, open) {
  let depth = 0;
  for (let at = open + 1; at < text.length; at++) {
    const c = text[at];
    if (c === "'" || c === '"' || c === '`') {
      const close = text.indexOf(c, at + 1);
      at = close < 0 ? text.length : close;
    } else if ('([{'.includes(c)) {
      depth++;
    } else if (')]}'.includes(c)) {
      if (depth === 0) return text.slice(open + 1, at);
      depth--;
    } else if (c === ',' && depth === 0) {
      return text.slice(open + 1, at);
    }
  }
  return text.slice(open + 1);
}

export function lintProblems(text) {
  const problems = [];
  text.split('\n').forEach((line, index) => {
    if (MARKUP_WRITERS.test(line)) problems.push(`line ${index + 1}: markup from a string`);
  });
  for (const call of text.matchAll(/(?<![\w$.])t\(/g)) {
    if (/function\s+$/.test(text.slice(Math.max(0, call.index - 12), call.index))) continue;
    const argument = firstArgument(text, call.index + 1).trim();
    const literal = /^('[^'\\\n]*'|"[^"\\\n]*")$/.test(argument);
    if (!literal && !argument.includes('/*i18n-ok:')) {
      const line = text.slice(0, call.index).split('\n').length;
      problems.push(`line ${line}: t( with a key that is not a literal: ${argument}`);
    }
  }
  return problems;
}

test('the lint itself tells the allowed from the refused', () => {
  const cases = [
    ["el.textContent = t('dlg.ok');", 0],
    ['el.textContent = t("dlg.ok", { n: 1 });', 0],
    ['el.textContent = t(chiave /*i18n-ok: key from the markup*/);', 0],
    ['function t(chiave, params) {}', 0],
    ['el.textContent = t(chiave);', 1],
    ["el.textContent = t('dlg.' + nome);", 1],
    ['el.textContent = t(`dlg.${nome}`);', 1],
    ["el.innerHTML = '<b>x</b>';", 1],
    ["el.innerHTML = x; /*html-ok: built here*/", 1],
    ['el.outerHTML = x;', 1],
    ["el.insertAdjacentHTML('beforeend', x);", 1],
    ['document.write(x);', 1],
    ['document .writeln(x);', 1],
    ['alt(x); format(y); list.at(0);', 0],
  ];
  for (const [text, count] of cases) assert.equal(lintProblems(text).length, count, text);
});

test('every page script keeps the rules', () => {
  for (const path of PAGE_SCRIPTS) assert.deepEqual(lintProblems(readText(path)), [], path);
});
