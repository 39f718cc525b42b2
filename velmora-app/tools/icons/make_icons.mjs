// Build step: writes icone.js, the page's icon table, from the pinned lucide-static package
// followed by the drawing functions of icone_functions.js. Only path, circle and rect
// elements are kept; line, polyline and polygon become paths. Any icon missing from the
// package, or an element of another kind, ends the step with exit code 1.
//
//   node make_icons.mjs LUCIDE_ICONS_FOLDER OUTPUT
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The page's icon names, and the package's file for each.
const SOURCES = {
  cloud: 'cloud', 'cloud-off': 'cloud-off', monitor: 'monitor', server: 'server',
  'hard-drive': 'hard-drive', folder: 'folder', file: 'file', archive: 'archive',
  trash: 'trash-2', eye: 'eye', 'eye-off': 'eye-off', upload: 'upload', plus: 'plus',
  settings: 'sliders-horizontal', lock: 'lock', unlock: 'lock-open', camera: 'camera',
  history: 'history', 'git-compare': 'git-compare', wrench: 'wrench', mail: 'mail',
  refresh: 'refresh-cw', eraser: 'eraser', key: 'key', 'folder-open': 'folder-open',
  'arrow-up': 'arrow-up', clock: 'clock', hourglass: 'hourglass',
  'alert-triangle': 'triangle-alert',
};

const KEPT = {
  path: ['d'],
  circle: ['cx', 'cy', 'r'],
  rect: ['width', 'height', 'x', 'y', 'rx', 'ry'],
};

function attributes(text) {
  const found = {};
  for (const [, name, value] of text.matchAll(/([a-z][a-z0-9-]*)="([^"]*)"/g)) found[name] = value;
  return found;
}

function pointsPath(points, closed) {
  const numbers = points.trim().split(/[\s,]+/);
  const pairs = [];
  for (let at = 0; at + 1 < numbers.length; at += 2) pairs.push(`${numbers[at]} ${numbers[at + 1]}`);
  return `M${pairs.join(' L')}${closed ? ' Z' : ''}`;
}

function child(tag, found, file) {
  if (tag === 'line') return ['path', { d: `M${found.x1} ${found.y1} L${found.x2} ${found.y2}` }];
  if (tag === 'polyline') return ['path', { d: pointsPath(found.points, false) }];
  if (tag === 'polygon') return ['path', { d: pointsPath(found.points, true) }];
  if (!(tag in KEPT)) throw new Error(`${file}: element ${tag} is not drawn`);
  const kept = {};
  for (const name of KEPT[tag]) if (name in found) kept[name] = found[name];
  return [tag, kept];
}

function children(file) {
  const svg = readFileSync(file, 'utf8');
  const body = svg.slice(svg.indexOf('>', svg.indexOf('<svg')) + 1, svg.lastIndexOf('</svg>'));
  return [...body.matchAll(/<([a-z]+)\b([^>]*?)\/?>/g)]
    .map(([, tag, rest]) => child(tag, attributes(rest), file));
}

function main([folder, output]) {
  if (!folder || !output) throw new Error('usage: node make_icons.mjs LUCIDE_ICONS_FOLDER OUTPUT');
  const table = {};
  for (const [name, source] of Object.entries(SOURCES)) {
    table[name] = children(join(folder, `${source}.svg`));
  }
  const functions = readFileSync(join(dirname(fileURLToPath(import.meta.url)),
    'icone_functions.js'), 'utf8');
  const text = "'use strict';\n// Generated at build time from lucide-static (ISC licence).\n" +
    `const ICONE = {\n${Object.entries(table)
      .map(([name, list]) => `  ${JSON.stringify(name)}: ${JSON.stringify(list)},`).join('\n')}\n};\n\n` +
    functions;
  writeFileSync(`${output}.new`, text);
  renameSync(`${output}.new`, output);
}

try {
  main(process.argv.slice(2));
} catch (error) {
  console.error(`make_icons: ${error.message}`);
  process.exit(1);
}
