// Prints what the PDF engine module sees in PDF files when it runs under Node
// through its npm package, in the line format of pdfium_dump.cpp.
//
// The module's own file system is in memory; the system font folders are
// copied into it under their real names, by the rules the native library
// applies to them (entries in name order, links only within the folders), so
// fonts that documents do not embed resolve the same way in both.
//
// Usage: node pdfium_dump.cjs <folder with node_modules> <file.pdf>...
"use strict";

const fs = require("fs");
const path = require("path");

const [installDir, ...files] = process.argv.slice(2);
const { PDFiumLibrary } = require(
  require.resolve("@hyzyla/pdfium", { paths: [path.resolve(installDir)] }),
);

function fontFolders() {
  const folders = [
    "/usr/share/fonts",
    "/usr/local/share/fonts",
    "/usr/share/X11/fonts/TTF",
    "/usr/share/X11/fonts/Type1",
  ];
  const home = process.env.HOME;
  if (home && home.startsWith("/")) {
    folders.push(path.posix.normalize(home + "/.local/share/fonts"));
    folders.push(path.posix.normalize(home + "/.fonts"));
  }
  const dataHome = process.env.XDG_DATA_HOME;
  if (dataHome && dataHome.startsWith("/")) folders.push(path.posix.normalize(dataHome + "/fonts"));
  return folders.filter((folder) => fs.existsSync(folder));
}

function isWithin(file, roots) {
  return roots.some((root) => file === root || file.startsWith(root + "/"));
}

function realOrNull(file) {
  try {
    return fs.realpathSync(file);
  } catch {
    return null;
  }
}

function byteOrder(a, b) {
  return Buffer.compare(Buffer.from(a), Buffer.from(b));
}

function mirror(FS, folder, roots) {
  FS.mkdirTree(folder);
  for (const name of fs.readdirSync(folder).sort(byteOrder)) {
    const entry = folder + "/" + name;
    const real = realOrNull(entry);
    if (!real || !isWithin(real, roots)) continue;
    const info = fs.statSync(real);
    if (info.isDirectory()) mirror(FS, entry, roots);
    else if (info.isFile()) FS.writeFile(entry, fs.readFileSync(real));
  }
}

function bits(value) {
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, value, true);
  return view.getUint32(0, true).toString(16).padStart(8, "0");
}

function dumpText(module, page, index, width, height) {
  const textPage = module._FPDFText_LoadPage(page);
  if (!textPage) {
    console.log(`page ${index} text-failed`);
    return;
  }
  const needed = module._FPDFText_GetBoundedText(textPage, 0, height, width, 0, 0, 0);
  const length = Math.max(needed, 0) + 1;
  const buffer = module.wasmExports.malloc(length * 2);
  const count = module._FPDFText_GetBoundedText(textPage, 0, height, width, 0, buffer, length);
  let hex = "";
  const units = new DataView(module.HEAPU8.buffer, buffer, length * 2);
  for (let i = 0; i < count; i++) hex += units.getUint16(i * 2, true).toString(16).padStart(4, "0");
  module.wasmExports.free(buffer);
  console.log(`page ${index} text ${hex}`);
  if (index === 0) {
    const chars = module._FPDFText_CountChars(textPage);
    console.log(`chars ${chars}`);
    const box = module.wasmExports.malloc(16);
    for (let i = 0; i < chars; i++) {
      new Uint8Array(module.HEAPU8.buffer, box, 16).fill(0);
      const found = module._FPDFText_GetLooseCharBox(textPage, i, box) ? 1 : 0;
      const view = new DataView(module.HEAPU8.buffer, box, 16);
      const sides = [0, 4, 8, 12].map((offset) => bits(found ? view.getFloat32(offset, true) : 0));
      const code = module._FPDFText_GetUnicode(textPage, i) >>> 0;
      console.log(`char ${i} ${code} ${found} ${sides.join(" ")}`);
    }
    module.wasmExports.free(box);
  }
  module._FPDFText_ClosePage(textPage);
}

async function dumpFile(library, file) {
  const module = library.module;
  console.log(`file ${file}`);
  let document;
  try {
    document = await library.loadDocument(fs.readFileSync(file));
  } catch {
    console.log(`error ${module._FPDF_GetLastError() >>> 0}`);
    return;
  }
  const handle = document.documentIdx;
  const pages = module._FPDF_GetPageCount(handle);
  console.log(`pages ${pages}`);
  for (let index = 0; index < pages; index++) {
    const page = module._FPDF_LoadPage(handle, index);
    if (!page) {
      console.log(`page ${index} failed`);
      continue;
    }
    const width = module._FPDF_GetPageWidthF(page);
    const height = module._FPDF_GetPageHeightF(page);
    console.log(`page ${index} size ${bits(width)} ${bits(height)}`);
    dumpText(module, page, index, width, height);
    module._FPDF_ClosePage(page);
  }
  document.destroy();
}

async function main() {
  const library = await PDFiumLibrary.init();
  const roots = fontFolders();
  const realRoots = roots.map(realOrNull);
  for (const root of roots) mirror(library.module.FS, root, realRoots);
  for (const file of files) await dumpFile(library, file);
  library.destroy();
}

main().catch((error) => {
  console.error(`pdfium_dump.cjs: ${error && error.stack ? error.stack : error}`);
  process.exit(1);
});
