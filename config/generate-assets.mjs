// Turns a built page folder into the C++ source of the compiled-in asset table: one brotli stream per file under
// its URL path, sorted by path, and the sorted content-security hashes of the scripts.
// usage: node generate-assets.mjs <page folder> <output .cpp>
import { brotliCompressSync, constants } from 'node:zlib';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync, statSync, renameSync } from 'node:fs';
import { join, relative, sep, extname } from 'node:path';

const [, , distDir, outFile] = process.argv;
if (!distDir || !outFile) {
  console.error('usage: generate-assets.mjs <page folder> <output .cpp>');
  process.exit(2);
}

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));
const files = walk(distDir)
  .map((full) => ({ full, path: '/' + relative(distDir, full).split(sep).join('/') }))
  .sort((a, b) => byteOrder(a.path, b.path));
if (!files.some((f) => f.path === '/index.html')) {
  console.error(`generate-assets: ${distDir} has no index.html`);
  process.exit(1);
}

const textKinds = new Set(['.html', '.js', '.mjs', '.css', '.json', '.svg', '.txt']);
const modeFor = (ext) =>
  textKinds.has(ext) ? constants.BROTLI_MODE_TEXT : ext === '.woff2' ? constants.BROTLI_MODE_FONT : constants.BROTLI_MODE_GENERIC;

const hashes = [];
const kinds = {};
let out = '// Generated from the built pages; do not edit.\n#include "config/asset_table.hpp"\n\nnamespace {\n\n';
let table = '';
let total = 0;
files.forEach((file, i) => {
  const bytes = readFileSync(file.full);
  const ext = extname(file.path);
  kinds[ext] = (kinds[ext] ?? 0) + 1;
  const compressed = brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_MODE]: modeFor(ext),
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
  total += compressed.length;
  if (ext === '.js' || ext === '.mjs') {
    hashes.push(`'sha256-${createHash('sha256').update(bytes).digest('base64')}'`);
  }
  const lines = [];
  for (let at = 0; at < compressed.length; at += 24) {
    lines.push(Array.from(compressed.subarray(at, at + 24), (b) => '0x' + b.toString(16).padStart(2, '0')).join(','));
  }
  out += `const unsigned char asset${i}[] = {\n${lines.join(',\n')}\n};\n`;
  table += `    {${JSON.stringify(file.path)}, asset${i}, sizeof asset${i}},\n`;
});
hashes.sort(byteOrder);
out += `\nconst qm::config::AssetEntry entries[] = {\n${table}};\n\n`;
out += `const char* const script_hashes[] = {\n${hashes.map((h) => `    ${JSON.stringify(h)},`).join('\n')}\n    nullptr};\n\n}  // namespace\n\n`;
out += `namespace qm::config {\n\nconst AssetTable& embedded_asset_table() {\n`;
out += `  static const AssetTable table(entries, std::span<const char* const>(script_hashes, ${hashes.length}));\n`;
out += `  return table;\n}\n\n}  // namespace qm::config\n`;

writeFileSync(outFile + '.tmp', out);
renameSync(outFile + '.tmp', outFile);
const shape = Object.entries(kinds).map(([k, n]) => `${n} ${k}`).join(', ');
console.log(`generate-assets: ${files.length} assets (${shape}), ${hashes.length} script hashes, ${total} bytes compressed`);
