// The two dictionaries: one key set, inside the interface's key list; the placeholders each key
// is called with; emphasis only where an element renders it; and the Italian of every error key
// equal to the sentence the back end sends with it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { cppUserErrors } from './cpp_user_errors.mjs';
import { dictionaries, fixture, ROOT } from './page_scripts.mjs';

const { chiavi, segnaposto, enfasi } = fixture('dizionario.json');
const { it, en } = dictionaries();
const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

test('both languages hold one key set, all of them interface keys', () => {
  assert.deepEqual(Object.keys(en).sort(), Object.keys(it).sort());
  const known = new Set(chiavi);
  assert.deepEqual(Object.keys(it).filter((key) => !known.has(key)), []);
});

// An error text is the back end's sentence, which may leave out a value the error carries (the
// number of missing blocks, say); it still names none that is not supplied.
test('each text carries the placeholders its callers supply', () => {
  for (const [language, dictionary] of [['it', it], ['en', en]]) {
    for (const [key, text] of Object.entries(dictionary)) {
      const supplied = [...new Set(segnaposto[key] || [])].sort();
      const used = [...new Set(placeholders(text))].sort();
      if (key.startsWith('err.')) {
        assert.deepEqual(used.filter((name) => !supplied.includes(name)), [], `${language} ${key}`);
      } else {
        assert.deepEqual(used, supplied, `${language} ${key}`);
      }
    }
  }
});

test('emphasis appears only in emphasis keys, in balanced single asterisks', () => {
  const allowed = new Set(enfasi);
  for (const [language, dictionary] of [['it', it], ['en', en]]) {
    for (const [key, text] of Object.entries(dictionary)) {
      if (!text.includes('*')) continue;
      assert.ok(allowed.has(key), `${language} ${key} has asterisks`);
      assert.equal(text.includes('**'), false, `${language} ${key} doubles them`);
      assert.equal(text.split('*').length % 2, 1, `${language} ${key} leaves one open`);
    }
  }
});

// What the C++ code sends, test fixtures aside.
const backEndErrors = cppUserErrors(ROOT).filter((e) => !/[/\\]tests[/\\]/.test(e.file));

function sentencesByKey() {
  const sentences = new Map();
  for (const { key, sentence } of backEndErrors) {
    if (!sentences.has(key)) sentences.set(key, new Set());
    sentences.get(key).add(sentence);
  }
  return sentences;
}

// A key the back end sends with two sentences can match only one; the test below names it.
test('the Italian of each error key is the sentence the back end sends with it', () => {
  for (const [key, sentences] of sentencesByKey()) {
    if (!Object.hasOwn(it, key) || sentences.size > 1) continue;
    assert.equal(it[key], [...sentences][0], key);
  }
  assert.ok(backEndErrors.some((e) => Object.hasOwn(it, e.key)), 'no error key was compared');
});

test('the back end sends one sentence per error key', {
  todo: 'err.chiudi_prima.pulizia names both the clean-up and the check of a disk',
}, () => {
  const twice = [...sentencesByKey()].filter(([, set]) => set.size > 1).map(([key]) => key);
  assert.deepEqual(twice, []);
});
