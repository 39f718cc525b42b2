// The two dictionaries: one key set, the interface's whole key list; the texts the interface is
// written with, word for word; the placeholders each key is called with; emphasis only where an
// element renders it; and the Italian of every error key equal to the sentence the back end sends
// with it.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { cppUserErrors } from './cpp_user_errors.mjs';
import { dictionaries, fixture, readText, ROOT } from './page_scripts.mjs';

const { chiavi, testi, segnaposto, enfasi } = fixture('dizionario.json');
const { it, en } = dictionaries();
const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

test('both languages hold every interface key and no other', () => {
  assert.deepEqual(Object.keys(en).sort(), Object.keys(it).sort());
  assert.deepEqual(Object.keys(it).sort(), [...chiavi].sort());
});

// The given texts that were changed on purpose since, each with why.
const MENDED = new Map([
  ['it err.sessione.scaduta', 'the page shows the shorter sentence the back end sends with the key'],
]);

test('each given text is the dictionary\'s text, word for word, in both languages', () => {
  const dictionary = { it, en };
  for (const [key, languages] of Object.entries(testi)) {
    for (const [language, text] of Object.entries(languages)) {
      if (MENDED.has(`${language} ${key}`)) continue;
      assert.equal(dictionary[language][key], text, `${language} ${key}`);
    }
  }
  for (const mend of MENDED.keys()) {
    const [language, key] = mend.split(' ');
    assert.notEqual(dictionary[language][key], testi[key][language], `${mend} is no longer mended`);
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

// An error key the back end sends with a fixed sentence shows that sentence, which may leave out
// a parameter the back end also sends (the count of missing blocks of a move, for one).
const fixedSentence = new Set(backEndErrors.map((e) => e.key));

test('each text carries exactly the placeholders its callers supply', () => {
  for (const [language, dictionary] of [['it', it], ['en', en]]) {
    for (const [key, text] of Object.entries(dictionary)) {
      const expected = fixedSentence.has(key) ? [] : [...new Set(segnaposto[key] || [])].sort();
      assert.deepEqual([...new Set(placeholders(text))].sort(), expected, `${language} ${key}`);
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

test('every error key the back end sends has a text in both languages', () => {
  const missing = [...fixedSentence].filter((key) => !(Object.hasOwn(it, key) && Object.hasOwn(en, key)));
  assert.deepEqual(missing, []);
});

// A key the back end sends with two sentences can match only one of them; the test below names
// such keys.
test('the Italian of each error key is the sentence the back end sends with it', () => {
  for (const [key, sentences] of sentencesByKey()) {
    if (!Object.hasOwn(it, key)) continue;
    assert.ok(sentences.has(it[key]), `${key}: ${it[key]} is none of ${[...sentences].join(' | ')}`);
  }
  assert.ok(backEndErrors.some((e) => Object.hasOwn(it, e.key)), 'no error key was compared');
});

test('the back end sends one sentence per error key', {
  todo: 'rimuovi_orfani sends err.chiudi_prima.pulizia with its own sentence; the page shows the '
    + 'one of verifica_disco and sblocca_disco, the steps of the same disk check',
}, () => {
  const twice = [...sentencesByKey()].filter(([, set]) => set.size > 1).map(([key]) => key);
  assert.deepEqual(twice, []);
});

// The chooser finds a dialog's words by the Italian the program sends, so each must be a title
// or file type some command gives a dialog word for word.
test('the Italian of each dialog key is a text the commands give a file dialog', () => {
  const sources = [];
  const collect = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) collect(path);
      else if (/\.(cpp|hpp)$/.test(entry.name)) sources.push(readText(path));
    }
  };
  collect(join(ROOT, 'velmora-commands', 'src'));
  const keys = Object.keys(it).filter((key) => key.startsWith('dialogo.'));
  assert.ok(keys.length > 0);
  for (const key of keys) {
    assert.ok(sources.some((source) => source.includes(JSON.stringify(it[key]))), `${key}: ${it[key]}`);
  }
});
