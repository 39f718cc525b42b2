// The line comparison of two texts, run in Node on the page's own script.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { scriptFunctions } from './page_scripts.mjs';

const { lineDiff } = scriptFunctions('dist/confronto.js', ['lineDiff']);
const rows = (a, b) => lineDiff(a, b).map((row) => `${row.t} ${row.a ?? '·'} ${row.b ?? '·'}`);
const lines = (count, prefix) => Array.from({ length: count }, (_, i) => `${prefix}${i}`);

test('rows of small texts: a change, equal texts, line ends, empty texts', () => {
  const cases = [
    ['a\nb\nc', 'a\nx\nc', ['eq a a', 'del b ·', 'add · x', 'eq c c']],
    ['a\nb\n', 'a\nb\n', ['eq a a', 'eq b b', 'eq  ']],
    ['a\r\nb\r\n', 'a\nb\n', ['eq a a', 'eq b b', 'eq  ']],
    ['a\rb', 'a\nb', ['eq a a', 'eq b b']],
    ['', '', ['eq  ']],
    ['', 'x', ['del  ·', 'add · x']],
    ['a\nb', 'b', ['del a ·', 'eq b b']],
    ['x\ny', 'y\nx', ['del x ·', 'eq y y', 'add · x']],
  ];
  for (const [a, b, expected] of cases) assert.deepEqual(rows(a, b), expected, JSON.stringify([a, b]));
});

test('a middle of 1,000 lines a side is aligned, one of 1,001 is replaced as a block', () => {
  // Every other line changed, the first and the last of the middle among them.
  const changed = (count) => {
    const kept = (i) => i % 2 === 1 && i !== count - 1;
    const left = lines(count, 'l');
    const right = left.map((line, i) => (kept(i) ? line : `r${i}`));
    const diff = lineDiff(['top', ...left, 'end'].join('\n'), ['top', ...right, 'end'].join('\n'));
    return { kinds: diff.map((row) => row.t), kept: left.filter((_, i) => kept(i)).length };
  };
  const aligned = changed(1000);
  assert.equal(aligned.kinds.filter((kind) => kind === 'eq').length, aligned.kept + 2);
  assert.deepEqual(aligned.kinds.slice(0, 5), ['eq', 'del', 'add', 'eq', 'del']);
  const block = changed(1001);
  assert.deepEqual([block.kinds[0], block.kinds.at(-1)], ['eq', 'eq']);
  const middle = block.kinds.slice(1, -1);
  assert.equal(middle.length, 2002);
  assert.deepEqual([...new Set(middle.slice(0, 1001))], ['del']);
  assert.deepEqual([...new Set(middle.slice(1001))], ['add']);
});
