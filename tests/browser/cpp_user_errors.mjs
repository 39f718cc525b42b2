// The user errors the C++ sources build: every i18n_error("err.…", parameters, "…") call whose
// key and sentence are string literals (adjacent literals joined), as {key, sentence, file}.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const SKIPPED = new Set(['build', 'node_modules', '.git']);

function* sourceFiles(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    if (entry.isDirectory()) {
      if (!SKIPPED.has(entry.name)) yield* sourceFiles(join(folder, entry.name));
    } else if (/\.(cpp|hpp)$/.test(entry.name)) {
      yield join(folder, entry.name);
    }
  }
}

// The C string literal starting at `at` (a double quote): its value and the index after it.
function literalAt(text, at) {
  let value = '';
  let index = at + 1;
  while (text[index] !== '"') {
    if (text[index] === '\\') {
      const next = text[index + 1];
      value += { n: '\n', t: '\t', '"': '"', '\\': '\\' }[next] ?? next;
      index += 2;
    } else {
      value += text[index++];
    }
  }
  return { value, end: index + 1 };
}

const skipSpace = (text, at) => { while (/\s/.test(text[at])) at++; return at; };

// Adjacent literals from `at`, joined; null when what stands there is not a literal.
function literalsAt(text, at) {
  at = skipSpace(text, at);
  if (text[at] !== '"') return null;
  let value = '';
  while (text[at] === '"') {
    const literal = literalAt(text, at);
    value += literal.value;
    at = skipSpace(text, literal.end);
  }
  return { value, end: at };
}

// The index of the comma ending the argument that starts at `at`, across nested brackets.
function argumentEnd(text, at) {
  let depth = 0;
  for (let index = at; index < text.length; index++) {
    const c = text[index];
    if (c === '"') { index = literalAt(text, index).end - 1; continue; }
    if ('({['.includes(c)) depth++;
    else if (')}]'.includes(c)) { if (depth === 0) return -1; depth--; }
    else if (c === ',' && depth === 0) return index;
  }
  return -1;
}

export function cppUserErrors(root) {
  const found = [];
  for (const file of sourceFiles(root)) {
    const text = readFileSync(file, 'utf8');
    for (const match of text.matchAll(/\bi18n_error\(/g)) {
      const key = literalsAt(text, match.index + match[0].length);
      if (!key || !key.value.startsWith('err.') || text[key.end] !== ',') continue;
      const parametersEnd = argumentEnd(text, key.end + 1);
      if (parametersEnd < 0) continue;
      const sentence = literalsAt(text, parametersEnd + 1);
      if (!sentence || text[sentence.end] !== ')') continue;
      found.push({ key: key.value, sentence: sentence.value, file });
    }
  }
  return found;
}
