// A .zip of the cleaned copies, stored without compression (a workbook's
// bytes gain little from deflate, and every reader opens stored entries): the
// local headers, the central directory and its end record of the ZIP format
// (PKWARE's APPNOTE), names in UTF-8 (flag bit 11). No ZIP64: the archive and
// each entry stay under 4 GiB, and past that zipParts says so.
"use strict";

const ZIP_CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

// CRC-32 as ZIP (and PNG, gzip) uses it: reflected polynomial 0xEDB88320.
function zipCrc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = ZIP_CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// MS-DOS time and date fields, as the headers hold them (local time, even
// seconds; 1980 is the earliest year they can say).
function zipDosTime(when) {
  const year = Math.max(1980, when.getFullYear());
  return {
    time: (when.getHours() << 11) | (when.getMinutes() << 5) | (when.getSeconds() >> 1),
    date: ((year - 1980) << 9) | ((when.getMonth() + 1) << 5) | when.getDate(),
  };
}

// The archive's parts, in order, for a Blob: entries are [{name, bytes}]
// with bytes a Uint8Array, or [{name, data, size, crc}] with data a Blob of
// size bytes and crc their CRC-32; each taken as it is (never copied here).
function zipParts(entries, when) {
  const stamp = zipDosTime(when || new Date());
  const encoder = new TextEncoder();
  const parts = [];
  const central = [];
  let offset = 0;
  const LIMIT = 0xffffffff;
  for (const entry of entries) {
    const name = encoder.encode(entry.name);
    const data = entry.bytes || entry.data;
    const size = entry.bytes ? entry.bytes.length : entry.size;
    const crc = entry.bytes ? zipCrc32(entry.bytes) : entry.crc;
    if (size >= LIMIT || offset + 30 + name.length + size >= LIMIT) {
      throw new Error("the .zip would pass 4 GiB: download the copies one by one");
    }
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true); // local file header signature
    local.setUint16(4, 20, true); // version needed: 2.0
    local.setUint16(6, 0x0800, true); // the name is UTF-8
    local.setUint16(8, 0, true); // stored
    local.setUint16(10, stamp.time, true);
    local.setUint16(12, stamp.date, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, size, true); // compressed size
    local.setUint32(22, size, true); // uncompressed size
    local.setUint16(26, name.length, true);
    local.setUint16(28, 0, true); // no extra field
    parts.push(local.buffer, name, data);

    const head = new DataView(new ArrayBuffer(46));
    head.setUint32(0, 0x02014b50, true); // central directory header signature
    head.setUint16(4, 20, true); // made by: version 2.0, MS-DOS attributes
    head.setUint16(6, 20, true);
    head.setUint16(8, 0x0800, true);
    head.setUint16(10, 0, true);
    head.setUint16(12, stamp.time, true);
    head.setUint16(14, stamp.date, true);
    head.setUint32(16, crc, true);
    head.setUint32(20, size, true);
    head.setUint32(24, size, true);
    head.setUint16(28, name.length, true);
    // Extra field, comment, disk number, internal and external attributes: none.
    head.setUint32(42, offset, true);
    central.push(head.buffer, name);
    offset += 30 + name.length + size;
  }
  let centralSize = 0;
  for (const part of central) centralSize += part.byteLength;
  if (entries.length > 0xffff || offset + centralSize >= LIMIT) {
    throw new Error("the .zip would pass its limits: download the copies one by one");
  }
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true); // end of central directory signature
  end.setUint16(8, entries.length, true); // entries on this disk
  end.setUint16(10, entries.length, true); // entries in all
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  return parts.concat(central, [end.buffer]);
}
