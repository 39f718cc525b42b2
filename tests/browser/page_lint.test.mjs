// The rules every page script, and each module of app.js, keeps: no markup built from strings, and
// dictionary keys written literally as the first argument of t( unless an /*i18n-ok: comment says
// why not; and app.js's modules as the build can lay them out, each reaching another's names
// through its imports, never changing another's state.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { analyze } from 'eslint-scope';
import {
  appScript, evaluationOrder, readModule, readModules,
} from '../../velmora-app/tools/page/make_app.mjs';
import { APP_MODULES, PAGE_SCRIPTS, readText } from './page_scripts.mjs';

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

// The modules of app.js: the forms the build can lay out as one script, and the imports that
// make each module say what it uses of the others.
const modulesOf = (files) => new Map(Object.entries(files)
  .map(([file, text]) => [file, readModule(file, text)]));

test('the build lays out the modules in their running order, without imports and exports', () => {
  const modules = modulesOf({
    'start.js': "// Start\n\nimport { a } from './a.js';\nimport { b } from './b.js';\n\na(b);\n",
    'b.js': "import { a } from './a.js';\n\nexport const b = a;\n",
    'a.js': '// A\n\nexport function a() {}\n',
  });
  const rule = `// ${'-'.repeat(93)}`;
  assert.equal(appScript(modules), "'use strict';\n// Built from the modules of dist/app/ by "
    + 'velmora-app/tools/page/make_app.mjs: edit those.\n\n'
    + `${rule}\n// dist/app/a.js\n\n// A\n\nfunction a() {}\n\n`
    + `${rule}\n// dist/app/b.js\n\nconst b = a;\n\n`
    + `${rule}\n// dist/app/start.js\n\n// Start\n\na(b);\n`);
});

test('the build refuses what it cannot lay out as the same program', () => {
  const a = 'export const a = 1;';
  const cases = [
    [{ 'start.js': "import a from './a.js';", 'a.js': 'export default 1;' }, /not \{ name/],
    [{ 'start.js': "import * as a from './a.js';", 'a.js': '' }, /not \{ name/],
    [{ 'start.js': "import { a as b } from './a.js';", 'a.js': a }, /not \{ name/],
    [{ 'start.js': "import { a } from 'a';", 'a.js': a }, /an import from a/],
    [{ 'start.js': 'const a = 1;\nexport { a };' }, /an export that is not/],
    [{ 'start.js': "f();\nimport { a } from './a.js';", 'a.js': a }, /below other code/],
    [{ 'start.js': "import { a } from './a.js';", 'a.js': `import { b } from './b.js';\n${a}`,
      'b.js': "import { a } from './a.js';\nexport const b = 1;" },
    /import cycle: start.js -> a.js -> b.js -> a.js/],
    [{ 'start.js': "import { b } from './a.js';", 'a.js': a }, /imports b, which a.js does not export/],
    [{ 'start.js': "import { a } from './x.js';" }, /missing module x.js/],
    [{ 'start.js': 'const a = 1;', 'a.js': 'function a() {}' }, /a is declared by start.js and a.js/],
    [{ 'start.js': '', 'a.js': '' }, /not reached from start.js: a.js/],
    [{ 'a.js': '' }, /no start.js/],
  ];
  for (const [files, refusal] of cases) {
    assert.throws(() => evaluationOrder(modulesOf(files)), refusal, JSON.stringify(files));
  }
});

// Methods that change the object they are called on.
const MUTATORS = new Set(['add', 'clear', 'delete', 'set', 'push', 'pop', 'shift', 'unshift',
  'splice', 'sort', 'reverse', 'fill', 'copyWithin']);

function parentsOf(ast) {
  const parents = new Map();
  const walk = (node) => {
    for (const value of Object.values(node)) {
      for (const child of Array.isArray(value) ? value : [value]) {
        if (child && typeof child.type === 'string') {
          parents.set(child, node);
          walk(child);
        }
      }
    }
  };
  walk(ast);
  return parents;
}

// Whether the imported name at `identifier` has its object changed there: a member assigned,
// updated or deleted, or a changing method called, at any depth.
function changesObject(identifier, parents) {
  let node = identifier;
  while (parents.get(node)?.type === 'MemberExpression' && parents.get(node).object === node) {
    node = parents.get(node);
    const parent = parents.get(node);
    if (parent.type === 'CallExpression' && parent.callee === node
      && MUTATORS.has(node.property.name)) return true;
  }
  if (node === identifier) return false;
  const parent = parents.get(node);
  return (parent.type === 'AssignmentExpression' && parent.left === node)
    || parent.type === 'UpdateExpression'
    || (parent.type === 'UnaryExpression' && parent.operator === 'delete');
}

export function moduleProblems(modules) {
  const problems = [];
  const owners = new Map();
  const imported = new Set();
  for (const module of modules.values()) {
    for (const name of module.declared) owners.set(name, module.file);
    for (const { from, names } of module.imports) {
      for (const name of names) imported.add(`${from} ${name}`);
    }
  }
  for (const module of modules.values()) {
    for (const name of module.exports) {
      if (!imported.has(`${module.file} ${name}`)) {
        problems.push(`${module.file}: ${name} is imported nowhere`);
      }
    }
    const manager = analyze(module.ast, { ecmaVersion: 2022, sourceType: 'module' });
    for (const { identifier } of manager.globalScope.through) {
      const owner = owners.get(identifier.name);
      if (owner && owner !== module.file) {
        problems.push(`${module.file}: ${identifier.name} of ${owner} used without an import`);
      }
    }
    const parents = parentsOf(module.ast);
    for (const variable of manager.globalScope.childScopes[0].variables) {
      if (variable.defs[0]?.type !== 'ImportBinding') continue;
      if (variable.references.length === 0) {
        problems.push(`${module.file}: ${variable.name} is imported unused`);
      }
      for (const reference of variable.references) {
        if (reference.isWrite() || changesObject(reference.identifier, parents)) {
          problems.push(`${module.file}: changes ${variable.name} of ${owners.get(variable.name)}`);
        }
      }
    }
  }
  return problems;
}

test('the lint of the modules tells the allowed from the refused', () => {
  const lower = "export let stato = new Set();\nexport const elenco = [];\nexport function f() {}\n";
  // A module that uses all three and whose own export nothing imports.
  const user = "import { elenco, f, stato } from './a.js';\nexport const b = [stato, elenco, f];\n";
  const cases = [
    ["import { f } from './a.js';\nf();\n", []],
    ["import { stato } from './a.js';\nif (stato.has(1)) g(stato.size);\n", []],
    ["import { f } from './a.js';\nfunction g(f) { return f; }\ng(f);\n", []],
    ["import { f } from './a.js';\nf();\nstato.add(1);\n", ['start.js: stato of a.js used without an import']],
    ["import { stato } from './a.js';\nstato = new Set();\n", ['start.js: changes stato of a.js']],
    ["import { stato } from './a.js';\nstato.add(1);\n", ['start.js: changes stato of a.js']],
    ["import { elenco } from './a.js';\nelenco.length = 0;\n", ['start.js: changes elenco of a.js']],
    ["import { elenco } from './a.js';\nelenco[0].n++;\n", ['start.js: changes elenco of a.js']],
    ["import { f } from './a.js';\ndelete f.x;\n", ['start.js: changes f of a.js']],
    ["import { elenco, f } from './a.js';\nf();\n", ['start.js: elenco is imported unused']],
  ];
  for (const [start, expected] of cases) {
    const modules = modulesOf({ 'start.js': start, 'a.js': lower, 'b.js': user });
    assert.deepEqual(moduleProblems(modules).sort(),
      ['b.js: b is imported nowhere', ...expected].sort(), start);
  }
});

test('the page\'s modules form one program: each uses another\'s names through imports only', () => {
  const modules = readModules(APP_MODULES);
  assert.ok(evaluationOrder(modules).length > 0);
  assert.deepEqual(moduleProblems(modules), []);
});
