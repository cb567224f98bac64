// A Chromium trace of a page's work, for the benchmarks that drive the page: each task of the
// page's thread over 50 ms with the phase it fell in (the `performance.mark`s the page or the
// benchmark left), the browser's own work in it and the functions and callers that took its time.

/** Starts tracing `page`; `stop()` ends it and answers the trace's events. */
export async function startTrace(page) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const done = new Promise((ok) => cdp.once("Tracing.tracingComplete", ok));
  await cdp.send("Tracing.start", {
    transferMode: "ReportEvents",
    traceConfig: { includedCategories: ["devtools.timeline", "blink.user_timing", "disabled-by-default-devtools.timeline", "disabled-by-default-v8.cpu_profiler", "v8.execute"] },
  });
  return {
    async stop() {
      await cdp.send("Tracing.end");
      await done;
      await cdp.detach();
      return events;
    },
  };
}

/** Prints every task of the page's thread over 50 ms in `events`, with where its time went. */
export function printLongTasks(name, events) {
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain" && events.some((x) => x.pid === e.pid && x.name === "ProfileChunk"));
  const onMain = events.filter((e) => main && e.pid === main.pid && e.tid === main.tid);
  const marks = events.filter((e) => e.cat?.includes("blink.user_timing") && e.ph !== "e" && main && e.pid === main.pid).sort((a, b) => a.ts - b.ts);
  // Samples of the page thread's profile (a worker has its own): its nodes and each sample's
  // time, in the trace's clock.
  const profile = events.find((e) => e.name === "Profile" && main && e.pid === main.pid && e.tid === main.tid);
  const nodes = new Map();
  const samples = [];
  let t = profile?.args.data.startTime ?? 0;
  for (const e of events.filter((x) => x.name === "ProfileChunk" && profile && x.id === profile.id && x.pid === profile.pid).sort((a, b) => a.ts - b.ts)) {
    const cp = e.args.data.cpuProfile ?? {};
    for (const n of cp.nodes ?? []) nodes.set(n.id, n);
    const deltas = e.args.data.timeDeltas ?? [];
    (cp.samples ?? []).forEach((id, i) => { t += deltas[i] ?? 0; samples.push({ t, id }); });
  }
  const frameOf = (id) => { const f = nodes.get(id)?.callFrame; return f ? `${f.functionName || "(anonymous)"} ${(f.url || "").split("/").pop()}:${f.lineNumber}` : "?"; };
  const parentOf = new Map([...nodes.values()].filter((n) => n.parent).map((n) => [n.id, n.parent]));
  const long = onMain.filter((e) => e.ph === "X" && (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask") && e.dur > 50_000).sort((a, b) => a.ts - b.ts);
  console.log(`trace of ${name}: ${long.length} tasks over 50 ms`);
  for (const task of long) {
    const phase = marks.filter((m) => m.ts <= task.ts).pop()?.name ?? "before";
    const inner = new Map();
    for (const e of onMain) if (e.ph === "X" && e.ts >= task.ts && e.ts < task.ts + task.dur && e !== task && e.dur > 5_000 && !e.name.includes("RunTask")) inner.set(e.name, (inner.get(e.name) ?? 0) + e.dur);
    const self = new Map();
    const stacks = new Map();
    for (const s of samples) {
      if (s.t < task.ts || s.t > task.ts + task.dur) continue;
      const k = frameOf(s.id);
      self.set(k, (self.get(k) ?? 0) + 1);
      // Where the time came from: the nearest frames of our own code above the sample.
      let id = s.id; const path = [];
      while (id && path.length < 40) { const f = nodes.get(id)?.callFrame; if (f && /assets\//.test(f.url) && f.functionName) path.push(f.functionName); id = parentOf.get(id); }
      const key = path.slice(0, 4).join(" < ");
      stacks.set(key, (stacks.get(key) ?? 0) + 1);
    }
    const n = [...self.values()].reduce((a, b) => a + b, 0) || 1;
    const top = (m, k) => [...m].sort((a, b) => b[1] - a[1]).slice(0, k);
    console.log(`  ${(task.dur / 1000).toFixed(0).padStart(5)} ms in ${phase}; ${top(inner, 5).map(([k, v]) => `${k} ${(v / 1000).toFixed(0)}`).join(", ")}`);
    for (const [k, v] of top(self, 6)) console.log(`      ${((v / n) * task.dur / 1000).toFixed(0).padStart(5)} ms self  ${k}`);
    for (const [k, v] of top(stacks, 5)) console.log(`      ${((v / n) * task.dur / 1000).toFixed(0).padStart(5)} ms under ${k || "(no code of ours)"}`);
  }
}
