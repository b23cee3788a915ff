// The page: what to clean and how, the reports and the downloads. The
// cleaning itself is the library's, in the worker (worker.js); the record
// types' names and verdicts and the ready lists come from RCDROP_DATA, which
// the build takes from the record-type guide and samples/lists.
/* global RCDROP_DATA, zipParts, zipCrc32 */
"use strict";
(function () {
  const data = RCDROP_DATA;
  const $ = (id) => document.getElementById(id);
  const hex = (t) => t.toString(16).toUpperCase().padStart(2, "0");
  const byByte = new Map(data.types.map((row) => [row.byte, row]));
  const neverDeleted = new Set(data.neverDeleted);

  // ---- The worker, and window.rcdrop for scripts and tests

  let worker = null;
  const LARGE_MODULE = 64 * 1024 * 1024;
  let nextId = 1;
  const pending = new Map();

  // The worker comes from the page's own text: a page opened from disk may
  // not load a worker script by its address.
  function startWorker() {
    const source = $("worker-source").textContent;
    const url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
    worker = new Worker(url);
    worker.onmessage = (event) => {
      const message = event.data;
      const job = pending.get(message.id);
      if (!job) return;
      if (message.kind === "progress") {
        if (job.progress) job.progress(message.done, message.total);
        return;
      }
      pending.delete(message.id);
      if (message.kind === "error") job.reject(new Error(message.message));
      else job.resolve(message);
      // A module's memory never shrinks: one grown for a large workbook is
      // let go with its worker once no job waits, so that the page holds the
      // cleaned copy and little more. Its successor starts now, so that the
      // next workbook does not wait for it.
      if (message.kind === "result" && message.moduleMemory > LARGE_MODULE && pending.size === 0) {
        worker.terminate();
        startWorker();
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      const error = new Error("the cleaning stopped: " + (event.message || "the worker failed"));
      for (const job of pending.values()) job.reject(error);
      pending.clear();
      worker.terminate();
      worker = null;
    };
  }

  // What the worker copies the cleaned copy into, of the room it gives it
  // (the input's size and 64 KiB more), its pages taken from the system here,
  // by a write to each, while the worker makes its own memory ready: the
  // worker's copy out then costs a plain copy, not the system's pages.
  function outputRoom(size) {
    const room = new Uint8Array(size + 64 * 1024);
    for (let at = 0; at < room.length; at += 4096) room[at] = 0;
    return room.buffer;
  }

  function runJob(job, progress) {
    if (worker === null) startWorker();
    return new Promise((resolve, reject) => {
      job.id = nextId++;
      pending.set(job.id, { resolve, reject, progress });
      worker.postMessage(job, [job.bytes, job.output].filter((b) => b));
    });
  }

  // options: {listText: "5C\n"} or {deleteAll: true}; name (optional) stands
  // for the workbook in the messages, as rcdrop's argument does;
  // dropProperties: true leaves the property streams out, as rcdrop-batch
  // --drop-properties.
  function clean(bytes, options) {
    if (!(bytes instanceof Uint8Array)) {
      return Promise.reject(new TypeError("rcdrop.clean: bytes must be a Uint8Array"));
    }
    const o = options || {};
    if (o.deleteAll !== true && typeof o.listText !== "string") {
      return Promise.reject(new TypeError("rcdrop.clean: options need listText (a string) or deleteAll: true"));
    }
    // The worker makes its memory ready for the bytes while they are copied.
    if (worker === null) startWorker();
    worker.postMessage({ kind: "prepare", size: bytes.length });
    const job = {
      bytes: bytes.slice().buffer, // a copy, handed over: the caller's array stays as it was
      output: outputRoom(bytes.length),
      name: typeof o.name === "string" ? o.name : "-",
      deleteAll: o.deleteAll === true,
      listText: o.deleteAll === true ? "" : o.listText,
      dropProperties: o.dropProperties === true,
    };
    return runJob(job).then((r) => ({
      output: r.output,
      report: r.report,
      status: r.status,
      messages: r.messages,
      tables: r.tables,
      leftOut: r.leftOut,
      json: r.json,
      moduleMemory: r.moduleMemory,
    }));
  }

  window.rcdrop = Object.freeze({ version: data.version, clean });

  // ---- What to delete

  function buildModes() {
    const box = $("list-modes");
    data.lists.forEach((list, i) => {
      const div = document.createElement("div");
      div.className = "mode";
      const input = document.createElement("input");
      input.type = "radio";
      input.name = "mode";
      input.id = "mode-list-" + list.file.replace(/\W/g, "-");
      input.value = "list:" + i;
      if (i === 0) input.checked = true;
      const label = document.createElement("label");
      label.htmlFor = input.id;
      label.append(list.title + " ");
      const code = document.createElement("code");
      code.textContent = list.types.join(" ");
      label.append("(" + list.file + ": ", code, ")");
      div.append(input, label);
      box.append(div);
    });
    $("keep-list").textContent = data.keep.join(" ");
  }

  function buildTypes() {
    for (const v of data.verdicts) {
      const dt = document.createElement("dt");
      dt.textContent = v.name;
      dt.className = "verdict v-" + v.name.replace(/\s+/g, "-");
      const dd = document.createElement("dd");
      dd.textContent = v.found;
      $("verdicts").append(dt, dd);
    }
    const body = $("types").tBodies[0];
    for (const row of data.types) {
      const tr = body.insertRow();
      const tick = document.createElement("input");
      tick.type = "checkbox";
      tick.className = "type";
      tick.value = row.byte;
      tick.id = "type-" + row.byte;
      const names = row.types.map((t) => t.name).join(", ");
      tick.setAttribute("aria-label", "Delete " + row.byte + " (" + names + "): " + row.verdict);
      if (row.verdict === "never deleted") tick.disabled = true;
      tr.insertCell().append(tick);
      const byteCell = document.createElement("th");
      byteCell.scope = "row";
      const byteLabel = document.createElement("label");
      byteLabel.htmlFor = tick.id;
      byteLabel.textContent = row.byte;
      byteCell.append(byteLabel);
      tr.append(byteCell);
      const typesCell = tr.insertCell();
      row.types.forEach((t, i) => {
        if (i > 0) typesCell.append(document.createElement("br"));
        const b = document.createElement("b");
        b.textContent = t.name;
        typesCell.append(t.code + " ", b, t.what ? ": " + t.what : "");
      });
      const verdict = tr.insertCell();
      verdict.textContent = row.verdict;
      verdict.className = "verdict v-" + row.verdict.replace(/\s+/g, "-");
      tr.insertCell().textContent = row.note;
      tick.addEventListener("change", () => {
        if (tick.checked) $("mode-types").checked = true;
      });
    }
  }

  // The bytes typed in "Other bytes": {types, wrong}.
  function otherTypes() {
    const words = $("other-types").value.split(/[\s,]+/).filter((w) => w !== "");
    const types = [];
    const wrong = [];
    for (const w of words) (/^[0-9A-Fa-f]{2}$/.test(w) ? types : wrong).push(w.toUpperCase());
    return { types, wrong };
  }

  // {listText} or {deleteAll}, with a few words for the status line.
  function chosenOptions() {
    const mode = document.querySelector("input[name=mode]:checked").value;
    if (mode === "all") return { deleteAll: true, words: "everything but what a workbook needs" };
    if (mode.startsWith("list:")) {
      const list = data.lists[Number(mode.slice(5))];
      return { listText: list.text, words: list.file };
    }
    const ticked = Array.from(document.querySelectorAll("input.type:checked"), (t) => t.value);
    const types = Array.from(new Set(ticked.concat(otherTypes().types)));
    return {
      listText: types.map((t) => t + "\n").join(""),
      words: types.length ? "the types " + types.join(" ") : "no type (the report shows what the workbooks hold)",
    };
  }

  // ---- The chosen workbooks

  let chosen = [];

  function choose(files) {
    for (const f of files) {
      const known = chosen.some((c) => c.name === f.name && c.size === f.size && c.lastModified === f.lastModified);
      if (!known) chosen.push(f);
    }
    showChosen();
  }

  function sizeText(n) {
    if (n < 1024) return n + " bytes";
    if (n < 1024 * 1024) return (n / 1024).toFixed(1) + " KiB";
    return (n / 1024 / 1024).toFixed(1) + " MiB";
  }

  function showChosen() {
    const list = $("chosen");
    list.replaceChildren();
    for (const f of chosen) {
      const li = document.createElement("li");
      li.textContent = f.name + " (" + sizeText(f.size) + ")";
      list.append(li);
    }
    $("chosen-summary").textContent =
      chosen.length === 0 ? "No workbook chosen." : chosen.length === 1 ? "1 workbook chosen:" : chosen.length + " workbooks chosen:";
    $("clean").disabled = chosen.length === 0 || running;
    $("forget").disabled = chosen.length === 0 || running;
  }

  // ---- Cleaning and the reports

  let running = false;
  let urls = [];

  const STATUS_WORDS = {
    cleaned: "Cleaned: the copy is ready.",
    copy_failed: "Not cleaned: the workbook is damaged. The copy stopped where its records could no longer be read, so no copy is offered.",
    not_found: "Not cleaned: the file could not be read.",
    open_error: "Not cleaned: this file is not an Excel 97-2003 workbook (.xls), or it is damaged. An .xlsx file, a CSV file or a file saved under the wrong name gives this; save it from a spreadsheet program as \u201cExcel 97-2003 Workbook\u201d first.",
    open_stream_error: "Not cleaned: the document holds no workbook that can be read (an Excel 5.0/95 file, a Word or PowerPoint file, or a damaged workbook).",
    create_error: "Not cleaned: the copy could not be made.",
  };
  const ENCRYPTED_WORDS =
    "Not cleaned: the workbook is encrypted. Its records are enciphered, so nothing could be deleted from it, and no copy is offered. Remove the password in a spreadsheet program and clean it again.";

  // Each message of rcdrop, in words.
  const MESSAGE_WORDS = [
    [/^read biff error\.$/, "the copy stopped on a record that could not be read"],
    [/^record length error: /, "a record is longer than a record may be, or runs past the end of the workbook"],
    [/^seek error: /, "the workbook's records could not be followed"],
    [/^sheet error\.$/, "a sheet's start is not where the workbook says it is"],
    [/^encrypted workbook: nothing deleted\.$/, "the workbook is encrypted: nothing was deleted"],
    [/^transfer error: /, "this part of the document could not be copied whole and was left out"],
    [/^open error: /, "the file is no compound document: not an Excel 97-2003 workbook, or damaged"],
    [/^open stream error: /, "the document has no Workbook stream that can be read"],
    [/^not found: /, "the file could not be read"],
    [/^create output_file error\.$/, "the copy could not be made"],
    [/^create stream error\.$/, "the copy's workbook stream could not be made"],
  ];

  function messageWords(line) {
    for (const [pattern, words] of MESSAGE_WORDS) if (pattern.test(line)) return words;
    return "";
  }

  function typeNames(t) {
    const row = byByte.get(hex(t));
    return row ? row.types.map((x) => x.name).join(", ") : "not in the record-type guide";
  }

  // The copy's name: NAME.xls gives NAME.clean.xls, as rcdrop-batch names it;
  // a name already given in this run gets a number.
  function outputName(input, taken) {
    const base = input.replace(/\.xls$/i, "");
    let name = base + ".clean.xls";
    for (let n = 2; taken.has(name.toLowerCase()); n++) name = base + " (" + n + ").clean.xls";
    taken.add(name.toLowerCase());
    return name;
  }

  function typesTable(name, tables, deleteAll) {
    const table = document.createElement("table");
    table.className = "report";
    table.createCaption().textContent = "Record types of " + name;
    const head = table.createTHead().insertRow();
    for (const h of ["Byte", "Record types", "In the workbook", deleteAll ? "To delete (all but the kept)" : "To delete", "Deleted"]) {
      const th = document.createElement("th");
      th.scope = "col";
      th.textContent = h;
      head.append(th);
    }
    const sets = {
      seen: new Set(tables.seen),
      target: new Set(tables.target),
      deleted: new Set(tables.deleted),
    };
    const all = Array.from(new Set(tables.seen.concat(tables.target, tables.deleted))).sort((a, b) => a - b);
    const body = table.createTBody();
    for (const t of all) {
      const tr = body.insertRow();
      const th = document.createElement("th");
      th.scope = "row";
      th.textContent = hex(t);
      tr.append(th);
      tr.insertCell().textContent = typeNames(t);
      const targeted = deleteAll ? !data.keep.includes(hex(t)) && !neverDeleted.has(hex(t)) : sets.target.has(t);
      for (const yes of [sets.seen.has(t), targeted, sets.deleted.has(t)]) {
        const td = tr.insertCell();
        td.textContent = yes ? "yes" : "no";
        td.className = yes ? "yes" : "no";
      }
      if (sets.deleted.has(t)) tr.className = "deleted";
    }
    return table;
  }

  function showResult(file, r, deleteAll, dropProperties, taken, outputs, single) {
    const article = document.createElement("article");
    article.className = "workbook";
    const heading = document.createElement("h3");
    heading.textContent = file.name;
    article.append(heading);
    const encrypted = r.tables && r.tables.seen.includes(0x2f);
    const offered = r.status === "cleaned" && r.output !== null && !encrypted;
    const verdict = document.createElement("p");
    verdict.className = "verdict " + (offered ? "ok" : "failed");
    verdict.textContent = r.error ? "Not cleaned: " + r.error + "." : encrypted ? ENCRYPTED_WORDS : STATUS_WORDS[r.status] || r.status;
    article.append(verdict);
    if (r.messages && r.messages.length) {
      const ul = document.createElement("ul");
      ul.className = "messages";
      ul.setAttribute("aria-label", "rcdrop's messages for " + file.name);
      for (const line of r.messages) {
        const li = document.createElement("li");
        const code = document.createElement("code");
        code.textContent = line;
        const words = messageWords(line);
        li.append(code, words ? ": " + words : "");
        ul.append(li);
      }
      article.append(ul);
    }
    if (offered) {
      const name = outputName(file.name, taken);
      // The copy is held once, by its Blob, which the link and the .zip share;
      // the bytes the worker handed over are let go once their CRC is taken.
      const blob = new Blob([r.output], { type: "application/vnd.ms-excel" });
      const url = URL.createObjectURL(blob);
      urls.push(url);
      const p = document.createElement("p");
      const a = document.createElement("a");
      a.href = url;
      a.download = name;
      a.className = "download";
      a.textContent = "Download " + name;
      const removed = r.tables.deleted.length;
      p.append(a, " (" + sizeText(r.output.length) + "; " + (removed ? "record types deleted: " + r.tables.deleted.map(hex).join(" ") : "nothing deleted") + ")");
      article.append(p);
      outputs.push({ name, data: blob, size: r.output.length, crc: zipCrc32(r.output) });
      r.output = null;
    }
    if (r.tables) {
      // The deleted types by name at once; every type of the report in a
      // table below, open when there is one workbook to read.
      const p = document.createElement("p");
      p.className = "deleted-types";
      p.textContent = r.tables.deleted.length
        ? (offered ? "Deleted: " : "Deleted before the copy stopped (no copy is offered): ") + r.tables.deleted.map((t) => hex(t) + " (" + typeNames(t) + ")").join("; ") + "."
        : "Deleted: nothing.";
      const details = document.createElement("details");
      details.className = "types-report";
      details.open = single;
      const summary = document.createElement("summary");
      summary.textContent = "Record types: " + r.tables.seen.length + " in the workbook, " + r.tables.deleted.length + " deleted";
      details.append(summary, typesTable(file.name, r.tables, deleteAll));
      article.append(p, details);
    }
    if (r.leftOut && dropProperties) {
      // The names as rcdrop prints them are the report's, below.
      const p = document.createElement("p");
      p.className = "left-out";
      const n = r.leftOut.length;
      p.textContent = n
        ? "Left out of the copy: " + n + (n === 1 ? " property stream" : " property streams") + " (named in the report)."
        : "Left out of the copy: nothing (the workbook holds no property stream).";
      article.append(p);
    }
    if (typeof r.report === "string") {
      const details = document.createElement("details");
      const summary = document.createElement("summary");
      summary.textContent = "The report as rcdrop prints it";
      const pre = document.createElement("pre");
      pre.className = "report-text";
      pre.textContent = r.report;
      details.append(summary, pre);
      article.append(details);
    }
    $("reports").append(article);
  }

  function setProgress(done, total, words) {
    $("progress").value = total > 0 ? Math.round((1000 * done) / total) : 0;
    $("progress-label").textContent = words;
  }

  async function cleanChosen() {
    const files = chosen.slice();
    if (files.length === 0 || running) return;
    const options = chosenOptions();
    const dropProperties = $("drop-properties").checked;
    running = true;
    showChosen();
    for (const url of urls) URL.revokeObjectURL(url);
    urls = [];
    $("reports").replaceChildren();
    $("zip").hidden = true;
    $("zip").removeAttribute("href");
    $("results").hidden = false;
    $("summary").textContent = "";
    $("progress-box").hidden = false;
    $("status").textContent = "Cleaning " + files.length + (files.length === 1 ? " workbook" : " workbooks") + ", deleting " + options.words + (dropProperties ? " and the document properties" : "") + "\u2026";
    // Progress in bytes: reading a workbook counts once and cleaning it once.
    const total = files.reduce((n, f) => n + 2 * f.size + 1, 0);
    let done = 0;
    const taken = new Set();
    const outputs = [];
    let failed = 0;
    for (let i = 0; i < files.length; i++) {
      const file = files[i];
      const words = "Cleaning " + (i + 1) + " of " + files.length + ": " + file.name;
      setProgress(done, total, words);
      let r;
      try {
        r = await runJob(
          {
            file,
            name: file.name,
            deleteAll: options.deleteAll === true,
            listText: options.listText || "",
            dropProperties,
          },
          (read) => setProgress(done + read, total, words)
        );
      } catch (e) {
        r = { error: e.message, status: "error", output: null, messages: [] };
      }
      done += 2 * file.size + 1;
      setProgress(done, total, words);
      if (!(r.status === "cleaned" && r.output !== null && !r.tables.seen.includes(0x2f))) failed++;
      showResult(file, r, options.deleteAll === true, dropProperties, taken, outputs, files.length === 1);
    }
    if (outputs.length > 0) {
      try {
        const url = URL.createObjectURL(new Blob(zipParts(outputs), { type: "application/zip" }));
        urls.push(url);
        const zip = $("zip");
        zip.href = url;
        zip.download = "rcdrop-clean.zip";
        zip.textContent = "Download all " + outputs.length + " cleaned " + (outputs.length === 1 ? "copy" : "copies") + " as one .zip (rcdrop-clean.zip)";
        zip.hidden = false;
      } catch (e) {
        $("summary").textContent = e.message + ". ";
      }
    }
    const summary = outputs.length + " of " + files.length + (files.length === 1 ? " workbook" : " workbooks") + " cleaned" + (failed ? ", " + failed + " not cleaned (see below)." : ".");
    $("summary").append(summary);
    $("status").textContent = "Done: " + summary;
    $("progress-box").hidden = true;
    running = false;
    showChosen();
  }

  // ---- Wiring

  function wire() {
    const input = $("files");
    input.addEventListener("change", () => {
      choose(input.files);
    });
    const drop = $("drop");
    drop.addEventListener("dragover", (e) => {
      e.preventDefault();
      drop.classList.add("over");
    });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (e) => {
      e.preventDefault();
      drop.classList.remove("over");
      if (e.dataTransfer && e.dataTransfer.files) choose(e.dataTransfer.files);
    });
    // A workbook dropped beside the box is not opened by the browser instead.
    document.addEventListener("dragover", (e) => e.preventDefault());
    document.addEventListener("drop", (e) => e.preventDefault());
    $("forget").addEventListener("click", () => {
      chosen = [];
      input.value = "";
      showChosen();
    });
    $("clean").addEventListener("click", cleanChosen);
    $("other-types").addEventListener("input", () => {
      const o = otherTypes();
      if (o.types.length) $("mode-types").checked = true;
      $("other-types-note").textContent = o.wrong.length ? "Not two hexadecimal digits, left out: " + o.wrong.join(" ") : "";
    });
  }

  buildModes();
  buildTypes();
  wire();
  showChosen();
  // The worker and its module start now, not at the first workbook.
  startWorker();
  document.documentElement.dataset.ready = "yes";
})();
