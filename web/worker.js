// The page's worker: cleans one workbook at a time through the library's C
// interface (rcdrop.h), compiled to WebAssembly and placed before this script
// by the build (rcdropModule), so that the page never waits on a workbook.
//
// The page posts {id, name, listText | deleteAll, bytes (ArrayBuffer) | file};
// the worker answers {id, kind: "progress", done, total} while it reads a file
// and {id, kind: "result", ...} or {id, kind: "error", message} once.
/* global rcdropModule */
"use strict";

// Reading a file a slice at a time, so that a large workbook is held once,
// in the module's memory, and the page can show how far the reading got.
const SLICE = 8 * 1024 * 1024;
const TABLES = ["seen", "target", "deleted"];
// What rcdrop.h gives as room for nearly every cleaned copy beyond its input.
const ROOM_OVER_INPUT = 64 * 1024;

let instance = null;

// The module, made on first use and made anew after a failure inside it (a
// module that trapped is left in no state to trust).
function library() {
  if (instance === null) instance = rcdropModule();
  return instance;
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

// The workbook's bytes in the module's memory, at a pointer of its own.
async function load_input(m, job) {
  const size = job.file ? job.file.size : job.bytes.byteLength;
  const data = m._malloc(size > 0 ? size : 1);
  if (data === 0) throw new Error("out of memory: the workbook does not fit in this page's memory");
  try {
    if (!job.file) {
      m.HEAPU8.set(new Uint8Array(job.bytes), data);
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
  return { data, size };
}

function read_result(m, result, cells) {
  const out = {};
  out.status = m.UTF8ToString(m._rcdrop_status_name(m._rcdrop_result_status(result)));
  const sizeAt = cells;
  const at = m._rcdrop_result_output(result, sizeAt);
  const size = m.HEAPU32[sizeAt >> 2];
  // A copy of the module's bytes, handed to the page whole.
  out.output = at === 0 ? null : m.HEAPU8.slice(at, at + size);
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
  let options = 0, result = 0, name = 0, list = 0, input = null, out = 0, room = 0;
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
    // made once: no growing and moving of it as it is written.
    room = input.size + ROOM_OVER_INPUT;
    out = m._malloc(room);
    if (out === 0) room = 0; // the library then grows memory of its own
    check(m, m._rcdrop_clean_buffer_into(options, input.data, input.size, name, out, room, cells + 4),
          "cleaning");
    result = m.HEAPU32[(cells + 4) >> 2];
    return read_result(m, result, cells);
  } finally {
    m._rcdrop_result_free(result);
    if (out !== 0) m._free(out);
    m._rcdrop_options_free(options);
    if (input !== null) m._free(input.data);
    if (name !== 0) m._free(name);
    if (list !== 0) m._free(list);
    m._free(cells);
  }
}

// One job at a time, in the order they came.
let queue = Promise.resolve();

let idle = 0;

onmessage = (event) => {
  const job = event.data;
  clearTimeout(idle);
  queue = queue.then(async () => {
    try {
      const out = await clean(job);
      // A module grown for a large workbook keeps its memory until it is
      // gone: once no job has come for a while it is let go (the next job
      // makes a new one), so that an idle page holds little.
      if (out.moduleMemory > 64 * 1024 * 1024) idle = setTimeout(() => (instance = null), 30000);
      out.id = job.id;
      out.kind = "result";
      postMessage(out, out.output ? [out.output.buffer] : []);
    } catch (e) {
      if (e instanceof WebAssembly.RuntimeError) instance = null;
      postMessage({ id: job.id, kind: "error", message: String(e && e.message ? e.message : e) });
    }
  });
};
