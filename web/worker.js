// The page's worker: cleans one workbook at a time through the library's C
// interface (rcdrop.h), compiled to WebAssembly and placed before this script
// by the build (rcdropModule), so that the page never waits on a workbook.
//
// The page posts {id, name, listText | deleteAll, bytes (ArrayBuffer) | file};
// the worker answers {id, kind: "progress", done, total} while it reads a file
// and {id, kind: "result", ...} or {id, kind: "error", message} once. Before
// it copies bytes to post, the page may post {kind: "prepare", size}, so that
// the module's memory for them is made ready while it copies.
/* global rcdropModule */
"use strict";

// Reading a file a slice at a time, so that a large workbook is held once,
// in the module's memory, and the page can show how far the reading got.
const SLICE = 8 * 1024 * 1024;
const TABLES = ["seen", "target", "deleted"];
// What rcdrop.h gives as room for nearly every cleaned copy beyond its input.
const ROOM_OVER_INPUT = 64 * 1024;

let instance = null;

// The module, made when the worker starts (the page starts it at load, so
// that the first workbook does not wait for it) and made anew after a
// failure inside it (a module that trapped is left in no state to trust).
function library() {
  if (instance === null) instance = rcdropModule();
  return instance;
}
library();

// The block that holds a workbook of SIZE bytes and its copy: the input, a
// NUL, and the copy's room from a 16-byte boundary on.
function roomAt(size) {
  return Math.ceil((size + 1) / 16) * 16; // not a 32-bit mask: sizes may pass 2 GiB
}
function blockSize(size) {
  return roomAt(size) + size + ROOM_OVER_INPUT;
}

// Grows the module's memory at once to what a workbook of SIZE bytes needs,
// and has the system hand over its pages now, by writing to each one: a
// fresh memory's pages are taken from the system on first touch, which would
// otherwise fall inside the copy and the cleaning. Freed again at once: the
// memory never shrinks and its pages stay, for the job's own block.
async function prepare(size) {
  const m = await library();
  const p = m._malloc(blockSize(size));
  if (p === 0) return; // the job says so, with its own malloc
  const heap = m.HEAPU8;
  for (let at = p; at < p + blockSize(size); at += 4096) heap[at] = 0;
  m._free(p);
}

function utf8(text) {
  return new TextEncoder().encode(text);
}

// Copies bytes into the module's memory with a NUL after them; the caller
// frees the pointer.
function allocate(m, bytes) {
  const p = m._malloc(bytes.length + 1);
  if (p === 0) throw new Error("out of memory");
  m.HEAPU8.set(bytes, p);
  m.HEAPU8[p + bytes.length] = 0;
  return p;
}

function check(m, error, what) {
  if (error !== 0) throw new Error(what + ": " + m.UTF8ToString(m._rcdrop_error_text(error)));
}

// The workbook's bytes in the module's memory, in one block with the room
// for its copy: one malloc, so that the memory grows once, in one step, to
// what the workbook needs, never by steps as the bytes arrive.
async function load_input(m, job) {
  const size = job.file ? job.file.size : job.bytes.byteLength;
  let data = m._malloc(blockSize(size));
  let room = size + ROOM_OVER_INPUT;
  if (data === 0) {
    // No room for the copy beside the input: the library then grows memory
    // of its own for it, as it is written.
    data = m._malloc(size + 1);
    room = 0;
  }
  if (data === 0) throw new Error("out of memory: the workbook does not fit in this page's memory");
  try {
    if (!job.file) {
      m.HEAPU8.set(new Uint8Array(job.bytes), data);
      // The posted copy is no longer needed: let it go before the cleaning.
      job.bytes = null;
    } else {
      for (let at = 0; at < size; at += SLICE) {
        const part = new Uint8Array(await job.file.slice(at, Math.min(size, at + SLICE)).arrayBuffer());
        // The memory may have grown since the last slice: take its view anew.
        m.HEAPU8.set(part, data + at);
        postMessage({ id: job.id, kind: "progress", done: at + part.length, total: size });
      }
    }
  } catch (e) {
    m._free(data);
    throw e;
  }
  return { data, size, out: room === 0 ? 0 : data + roomAt(size), room };
}

function read_result(m, result, cells, room) {
  const out = {};
  out.status = m.UTF8ToString(m._rcdrop_status_name(m._rcdrop_result_status(result)));
  const sizeAt = cells;
  const at = m._rcdrop_result_output(result, sizeAt);
  const size = m.HEAPU32[sizeAt >> 2];
  // A copy of the module's bytes, made once and handed to the page whole (its
  // buffer transferred, not copied again): into the page's room for it where
  // it fits, and unless a copy much smaller than the input would leave much of
  // it held for nothing (more than the room's 64 KiB and a quarter of the copy).
  if (at === 0) {
    out.output = null;
  } else if (room && room.byteLength >= size && room.byteLength - size <= ROOM_OVER_INPUT + size / 4) {
    out.output = new Uint8Array(room, 0, size);
    out.output.set(m.HEAPU8.subarray(at, at + size));
  } else {
    out.output = m.HEAPU8.slice(at, at + size);
  }
  out.messages = [];
  const count = m._rcdrop_result_message_count(result);
  for (let i = 0; i < count; i++) out.messages.push(m.UTF8ToString(m._rcdrop_result_message(result, i)));
  out.notTransferred = [];
  const lost = m._rcdrop_result_not_transferred_count(result);
  for (let i = 0; i < lost; i++) {
    out.notTransferred.push(m.UTF8ToString(m._rcdrop_result_not_transferred(result, i)));
  }
  out.leftOut = [];
  const left = m._rcdrop_result_left_out_count(result);
  for (let i = 0; i < left; i++) out.leftOut.push(m.UTF8ToString(m._rcdrop_result_left_out(result, i)));
  out.tables = {};
  const flags = cells + 8;
  TABLES.forEach((name, table) => {
    check(m, m._rcdrop_result_types(result, table, flags), "types");
    const types = [];
    for (let t = 0; t < 256; t++) if (m.HEAPU8[flags + t] !== 0) types.push(t);
    out.tables[name] = types;
  });
  // 64-bit returns reach JavaScript as their low 32 bits: enough, since no
  // input or output of a 32-bit module's memory can be larger.
  out.bytesIn = Number(m._rcdrop_result_bytes_in(result));
  out.bytesOut = Number(m._rcdrop_result_bytes_out(result));
  out.report = m.UTF8ToString(m._rcdrop_result_report(result));
  out.json = m.UTF8ToString(m._rcdrop_result_json(result));
  // The module's memory as the job leaves it (it never shrinks): for the
  // benchmark's account of what a workbook costs.
  out.moduleMemory = m.HEAPU8.length;
  return out;
}

async function clean(job) {
  const m = await library();
  // One block for the call's small out-values: the options and result
  // handles, the output's size, and 256 flags of a table.
  const cells = m._malloc(8 + 256);
  if (cells === 0) throw new Error("out of memory");
  let options = 0, result = 0, name = 0, list = 0, input = null;
  try {
    check(m, m._rcdrop_options_new(cells), "options");
    options = m.HEAPU32[cells >> 2];
    if (job.deleteAll) {
      check(m, m._rcdrop_options_set_delete_all(options, 1), "options");
    } else {
      const text = utf8(job.listText || "");
      list = allocate(m, text);
      check(m, m._rcdrop_options_set_list_text(options, list, text.length), "list");
    }
    if (job.dropProperties) check(m, m._rcdrop_options_set_drop_properties(options, 1), "options");
    name = allocate(m, utf8(job.name || "-"));
    input = await load_input(m, job);
    // The copy written straight into room of the input's size and some more,
    // made with the input's: no growing and moving of it as it is written.
    check(m, m._rcdrop_clean_buffer_into(options, input.data, input.size, name, input.out, input.room,
                                         cells + 4),
          "cleaning");
    result = m.HEAPU32[(cells + 4) >> 2];
    return read_result(m, result, cells, job.output);
  } finally {
    m._rcdrop_result_free(result);
    m._rcdrop_options_free(options);
    if (input !== null) m._free(input.data);
    if (name !== 0) m._free(name);
    if (list !== 0) m._free(list);
    m._free(cells);
  }
}

// One job at a time, in the order they came.
let queue = Promise.resolve();

onmessage = (event) => {
  const job = event.data;
  if (job.kind === "prepare") {
    queue = queue.then(() => prepare(job.size)).catch(() => {});
    return;
  }
  queue = queue.then(async () => {
    try {
      const out = await clean(job);
      out.id = job.id;
      out.kind = "result";
      postMessage(out, out.output ? [out.output.buffer] : []);
    } catch (e) {
      if (e instanceof WebAssembly.RuntimeError) instance = null;
      postMessage({ id: job.id, kind: "error", message: String(e && e.message ? e.message : e) });
    }
  });
};
