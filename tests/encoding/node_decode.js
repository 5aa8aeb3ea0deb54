// Decodes byte sequences with Node's built-in TextDecoder, for the encoding
// tests. Input: records of [length u8][bytes]. Output: per record
// [count u16 LE][code points u32 LE...].
// Usage: node node_decode.js LABEL IN OUT
'use strict';
const fs = require('fs');
const [label, inPath, outPath] = process.argv.slice(2);
const input = fs.readFileSync(inPath);
const decoder = new TextDecoder(label);
const chunks = [];
let i = 0;
while (i < input.length) {
  const n = input[i++];
  const text = decoder.decode(input.subarray(i, i + n));
  i += n;
  const cps = Array.from(text, (c) => c.codePointAt(0));
  const buf = Buffer.alloc(2 + 4 * cps.length);
  buf.writeUInt16LE(cps.length, 0);
  cps.forEach((cp, k) => buf.writeUInt32LE(cp, 2 + 4 * k));
  chunks.push(buf);
}
fs.writeFileSync(outPath, Buffer.concat(chunks));
