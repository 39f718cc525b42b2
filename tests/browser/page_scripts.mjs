// The page's scripts as the tests read them: their paths (app.js as its modules), their texts, and
// the dictionaries of i18n.js evaluated on their own.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// The modules the build lays out as app.js.
export const APP_MODULES = join(ROOT, 'dist', 'app');

export const PAGE_SCRIPTS = [
  'dist/tema-iniziale.js', 'dist/i18n.js', 'dist/confronto.js',
  'velmora-app/tools/icons/icone_functions.js', 'platform/desktop/page/page_api.js',
].map((path) => join(ROOT, path)).concat(
  readdirSync(APP_MODULES).filter((name) => name.endsWith('.js')).sort()
    .map((name) => join(APP_MODULES, name)));

export const readText = (path) => readFileSync(path, 'utf8');

export function dictionaries() {
  const context = vm.createContext({});
  vm.runInContext(`${readText(join(ROOT, 'dist/i18n.js'))}\nglobalThis.risultato = DIZIONARI;`,
    context);
  return context.risultato;
}

// The functions `names` of a page script that touches no element, evaluated on their own in
// this realm (a vm context would slow its loops many times over).
export function scriptFunctions(file, names) {
  return new Function(`${readText(join(ROOT, file))}\nreturn { ${names.join(', ')} };`)();
}

export function fixture(name) {
  return JSON.parse(readText(join(ROOT, 'tests/browser/fixtures', name)));
}
