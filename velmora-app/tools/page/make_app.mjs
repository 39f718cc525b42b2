// Build step: writes app.js, the page's program, from its ES modules. The page loads app.js as a
// plain script (no modules), so the modules are laid one after the other in the order a module
// loader would run them (each after the modules it imports, from start.js on), with their
// import declarations and the word "export" removed: every top-level name becomes a name of the
// page's one script scope, as the page's HTML, the other scripts and the tests reach it. That is
// the same program only while each module reaches another's name through an import of that very
// name, so the step refuses any other form: a default, namespace or renamed import or export, an
// export list, imports below other code, an import of a name not exported, a name declared by
// two modules, a cycle, a module that start.js does not reach.
//
//   node make_app.mjs MODULES_FOLDER OUTPUT
import { readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The parser comes from the browser tests' pinned packages, as the icons do.
const { parse } = createRequire(new URL('../../../tests/browser/package.json', import.meta.url))(
  'acorn');

export const ENTRY = 'start.js';
const DECLARATIONS = new Set(['FunctionDeclaration', 'VariableDeclaration', 'ClassDeclaration']);

function declaredNames(statement) {
  if (statement.type === 'VariableDeclaration') {
    return statement.declarations.map((declarator) => {
      if (declarator.id.type !== 'Identifier') throw new Error('a destructuring declaration');
      return declarator.id.name;
    });
  }
  if (DECLARATIONS.has(statement.type)) return [statement.id.name];
  return [];
}

function readImport(statement) {
  const from = statement.source.value;
  if (!/^\.\/[a-z_]+\.js$/.test(from)) throw new Error(`an import from ${from}`);
  const names = statement.specifiers.map((specifier) => {
    if (specifier.type !== 'ImportSpecifier' || specifier.imported.name !== specifier.local.name) {
      throw new Error(`an import from ${from} that is not { name, ... }`);
    }
    return specifier.local.name;
  });
  return { from: from.slice(2), names, start: statement.start, end: statement.end };
}

// One module's text read: its imports, its exported and declared names, and where "export" is.
export function readModule(file, text) {
  let ast;
  try {
    ast = parse(text, { ecmaVersion: 2024, sourceType: 'module', ranges: true });
  } catch (e) {
    throw new Error(`${file}: ${e.message}`);
  }
  const module = { file, text, ast, imports: [], exports: [], declared: [], exportWords: [] };
  let codeSeen = false;
  for (const statement of ast.body) {
    const at = (what) => new Error(`${file}: ${what} (offset ${statement.start})`);
    try {
      if (statement.type === 'ImportDeclaration') {
        if (codeSeen) throw new Error('an import below other code');
        const previous = module.imports.at(-1);
        if (previous && text.slice(previous.end, statement.start).trim() !== '') {
          throw new Error('a comment between imports');
        }
        module.imports.push(readImport(statement));
        continue;
      }
      codeSeen = true;
      if (statement.type === 'ExportNamedDeclaration') {
        if (!statement.declaration || !DECLARATIONS.has(statement.declaration.type)
          || text.slice(statement.start, statement.declaration.start) !== 'export ') {
          throw new Error('an export that is not "export " before a declaration');
        }
        const names = declaredNames(statement.declaration);
        module.exports.push(...names);
        module.declared.push(...names);
        module.exportWords.push(statement.start);
      } else if (statement.type.startsWith('Export')) {
        throw new Error('a default or star export');
      } else {
        module.declared.push(...declaredNames(statement));
      }
    } catch (e) {
      throw at(e.message);
    }
  }
  return module;
}

export function readModules(folder) {
  const modules = new Map();
  for (const file of readdirSync(folder).filter((name) => name.endsWith('.js')).sort()) {
    modules.set(file, readModule(file, readFileSync(join(folder, file), 'utf8')));
  }
  return modules;
}

// The modules in the order a module loader runs them from ENTRY; every module must be reached,
// every import must name a module and an exported name, and no name may be declared twice.
export function evaluationOrder(modules) {
  const owners = new Map();
  for (const module of modules.values()) {
    for (const name of module.declared) {
      if (owners.has(name)) {
        throw new Error(`${name} is declared by ${owners.get(name)} and ${module.file}`);
      }
      owners.set(name, module.file);
    }
  }
  const order = [];
  const state = new Map();
  const visit = (file, path) => {
    const module = modules.get(file);
    if (!module) throw new Error(`${path.at(-1)} imports the missing module ${file}`);
    if (state.get(file) === 'done') return;
    if (state.get(file) === 'open') throw new Error(`import cycle: ${[...path, file].join(' -> ')}`);
    state.set(file, 'open');
    for (const { from, names } of module.imports) {
      visit(from, [...path, file]);
      for (const name of names) {
        if (!modules.get(from).exports.includes(name)) {
          throw new Error(`${file} imports ${name}, which ${from} does not export`);
        }
      }
    }
    state.set(file, 'done');
    order.push(module);
  };
  if (!modules.has(ENTRY)) throw new Error(`no ${ENTRY}`);
  visit(ENTRY, []);
  const unreached = [...modules.keys()].filter((file) => !state.has(file));
  if (unreached.length > 0) throw new Error(`not reached from ${ENTRY}: ${unreached.join(', ')}`);
  return order;
}

// The module's text as part of the one script: no imports (with the blank line after them), no
// "export " words.
function scriptText({ text, imports, exportWords }) {
  let body = text;
  for (const at of [...exportWords].reverse()) body = body.slice(0, at) + body.slice(at + 7);
  if (imports.length > 0) {
    body = body.slice(0, imports[0].start) + body.slice(imports.at(-1).end).replace(/^\n+/, '');
  }
  return body.replace(/^\n+/, '');
}

const RULE = `// ${'-'.repeat(93)}`;
const HEAD = "'use strict';\n"
  + '// Built from the modules of dist/app/ by velmora-app/tools/page/make_app.mjs: edit those.\n\n';

export function appScript(modules) {
  const parts = evaluationOrder(modules)
    .map((module) => `${RULE}\n// dist/app/${module.file}\n\n${scriptText(module)}`);
  return HEAD + parts.join('\n');
}

function main([folder, output]) {
  if (!folder || !output) throw new Error('usage: node make_app.mjs MODULES_FOLDER OUTPUT');
  const script = appScript(readModules(folder));
  writeFileSync(`${output}.tmp`, script);
  renameSync(`${output}.tmp`, output);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  try {
    main(process.argv.slice(2));
  } catch (e) {
    console.error(`make_app: ${e.message}`);
    process.exit(1);
  }
}
