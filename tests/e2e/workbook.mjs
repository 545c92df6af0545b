// Reads back an XLSX file the page wrote: its first sheet's name, column
// widths and cells, with a ZIP reader and XML matching of its own, so that a
// fault of the page's writer is not hidden by a reader of the same make.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { inflateRawSync } from 'node:zlib';

// The entries of a ZIP file by name, inflated.
function unzip(bytes) {
  let end = bytes.length - 22;
  while (end >= 0 && bytes.readUInt32LE(end) !== 0x06054b50) end -= 1;
  assert.ok(end >= 0, 'no end of central directory');
  const count = bytes.readUInt16LE(end + 10);
  let at = bytes.readUInt32LE(end + 16);
  const entries = new Map();
  for (let i = 0; i < count; i++) {
    assert.equal(bytes.readUInt32LE(at), 0x02014b50, 'broken central directory');
    const method = bytes.readUInt16LE(at + 10);
    const size = bytes.readUInt32LE(at + 20);
    const nameLength = bytes.readUInt16LE(at + 28);
    const skip = nameLength + bytes.readUInt16LE(at + 30) + bytes.readUInt16LE(at + 32);
    const local = bytes.readUInt32LE(at + 42);
    const name = bytes.toString('utf8', at + 46, at + 46 + nameLength);
    const start = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    const stored = bytes.subarray(start, start + size);
    assert.ok(method === 0 || method === 8, `${name}: method ${method}`);
    entries.set(name, (method === 8 ? inflateRawSync(stored) : stored).toString('utf8'));
    at += 46 + skip;
  }
  return entries;
}

const unescapeXml = (text) =>
  text.replace(/&(lt|gt|quot|apos|amp);/g, (_, name) => ({ lt: '<', gt: '>', quot: '"', apos: "'", amp: '&' })[name]);

const texts = (xml) => [...xml.matchAll(/<t(?:\s[^>]*)?>([^<]*)<\/t>/g)].map((m) => m[1]).join('');

// The first sheet as rows of { type, value }, its name and its column widths.
export function readWorkbook(path) {
  const files = unzip(readFileSync(path));
  const workbook = files.get('xl/workbook.xml');
  const sheets = [...workbook.matchAll(/<sheet\b[^>]*\bname="([^"]*)"/g)].map((m) => unescapeXml(m[1]));
  const relations = files.get('xl/_rels/workbook.xml.rels');
  const target = relations.match(/Target="([^"]*worksheets\/[^"]+)"/)[1].replace(/^\/?(xl\/)?/, '');
  const sheet = files.get(`xl/${target}`);
  const shared = files.has('xl/sharedStrings.xml')
    ? [...files.get('xl/sharedStrings.xml').matchAll(/<si>([\s\S]*?)<\/si>/g)].map((m) => unescapeXml(texts(m[1])))
    : [];
  const widths = [...sheet.matchAll(/<col\b([^>]*)\/?>/g)].map((m) => {
    const attribute = (name) => m[1].match(new RegExp(`\\b${name}="([^"]*)"`))?.[1];
    return { min: Number(attribute('min')), max: Number(attribute('max')), width: Number(attribute('width')) };
  });
  const rows = [...sheet.matchAll(/<row\b[^>]*>([\s\S]*?)<\/row>/g)].map((row) => {
    const cells = [];
    for (const cell of row[1].matchAll(/<c\b([^>]*?)(?:\/>|>([\s\S]*?)<\/c>)/g)) {
      const column = cell[1].match(/\br="([A-Z]+)\d+"/)[1];
      const index = [...column].reduce((n, c) => n * 26 + c.charCodeAt(0) - 64, 0) - 1;
      const type = cell[1].match(/\bt="([^"]*)"/)?.[1] ?? 'n';
      const body = cell[2] ?? '';
      const value = body.match(/<v>([^<]*)<\/v>/)?.[1];
      if (type === 'n') cells[index] = { type: 'number', value: Number(value) };
      else if (type === 's') cells[index] = { type: 'text', value: shared[Number(value)] };
      else cells[index] = { type: 'text', value: unescapeXml(type === 'inlineStr' ? texts(body) : (value ?? '')) };
    }
    return cells;
  });
  return { sheets, widths, rows };
}
