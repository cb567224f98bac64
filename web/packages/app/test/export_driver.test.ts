import { describe, expect, it } from "vitest";
import { add_text, default_grade, export_settings_for, make_clip, new_project, type Project } from "@fennlow/engine";
import { FrameWriter, isExporting, renderOverlays, run_export, type DriverBackend } from "../src/export/driver";
import { bitrateText, crfFromQuality, qualityFromCrf, qualityName, soundHasBitrate } from "../src/export/sheet_logic";

/** A backend that records the pictures written and answers like the native side. */
function fakeBackend(overrides: Partial<DriverBackend> = {}): DriverBackend & { names: string[]; removed: string[] } {
  const names: string[] = [];
  const removed: string[] = [];
  return {
    names,
    removed,
    exportTempDir: async () => "/cache/export-tmp/x",
    removeExportTempDir: async (dir) => removed.push(dir),
    writeOverlayPng: async (dir, name) => {
      names.push(name);
      return dir + "/" + name;
    },
    readLut: async () => "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n",
    detectEncoders: async () => ["libx264", "aac"],
    detectFilters: async () => [],
    startExport: async () => "/out/x.mp4",
    cancelJob: async () => false,
    ...overrides,
  };
}

/** Three clips on the main track: a drawn wipe into B (1 s), a built-in dissolve into C. */
function project(): Project {
  const p = new_project({ name: "T", width: 320, height: 180, fps: { num: 25, den: 1 } });
  const grade = default_grade();
  grade.lut = { kind: "file", path: "/luts/warm.cube", name: "warm", strength: 1 };
  p.tracks[0].clips.push(
    make_clip({ id: "clip_00000000000a", name: "A", start: 0, duration: 2, in: 0, out: 2, colour: "#ff0000", grade }),
    make_clip({
      id: "clip_00000000000b",
      name: "B",
      start: 2,
      duration: 2,
      in: 0,
      out: 2,
      colour: "#00ff00",
      transitionIn: { kind: "gl-directionalwipe", duration: 1 },
    }),
    make_clip({
      id: "clip_00000000000c",
      name: "C",
      start: 4,
      duration: 2,
      in: 0,
      out: 2,
      colour: "#0000ff",
      transitionIn: { kind: "cross-dissolve", duration: 0.5 },
    }),
  );
  return p;
}

describe("drawn transitions in the export", () => {
  it("draws each frame of a page-drawn transition into its own folder and hands the LUTs over", async () => {
    const client = fakeBackend();
    const progress: number[] = [];
    const asked: { id: string; luts: string[] }[] = [];
    const overlays = await renderOverlays(
      project(),
      export_settings_for("custom", project()),
      "/cache/export-tmp/x",
      (f) => progress.push(f),
      client,
      undefined,
      async (_p, _s, id, onFrame, luts) => {
        asked.push({ id, luts: [...(luts?.keys() ?? [])] });
        for (let i = 0; i < 25; i++) await onFrame(i, new Uint8Array([0x89, 0x50, 0x4e, 0x47]));
        return { frames: 25 };
      },
    );
    // Only the wipe is drawn; the dissolve is the encoder's own.
    expect(asked).toEqual([{ id: "clip_00000000000b", luts: ["/luts/warm.cube"] }]);
    expect(overlays.transitions).toEqual({
      clip_00000000000b: { pattern: "/cache/export-tmp/x/tr-clip_00000000000b/%05d.png", frames: 25 },
    });
    expect(client.names[0]).toBe("tr-clip_00000000000b__00000.png");
    expect(client.names.at(-1)).toBe("tr-clip_00000000000b__00024.png");
    expect(progress.at(-1)).toBe(1);
    expect(progress).toHaveLength(25);
  });

  it.each([
    ["outside the range", { start: 3, end: 6 }, 0],
    ["overlapping the range", { start: 2.4, end: 6 }, 1],
  ])("a transition %s is drawn only when the range reaches it", async (_name, range, calls) => {
    let n = 0;
    await renderOverlays(
      project(),
      { ...export_settings_for("custom", project()), range },
      "/d",
      () => undefined,
      fakeBackend(),
      undefined,
      async () => {
        n++;
        return { frames: 1 };
      },
    );
    expect(n).toBe(calls);
  });

  it("a LUT that cannot be read fails the export before encoding, and the running count falls back", async () => {
    let started = false;
    const client = fakeBackend({
      readLut: async () => Promise.reject(new Error("That LUT can't be read.")),
      startExport: async () => ((started = true), "/out/x.mp4"),
    });
    expect(isExporting()).toBe(false);
    const running = run_export(project(), export_settings_for("custom", project()), "/out/x.mp4", "1", () => undefined, {}, client);
    expect(isExporting()).toBe(true);
    await expect(running).rejects.toThrow("That LUT can't be read.");
    expect(started).toBe(false);
    expect(isExporting()).toBe(false);
  });
});

describe("cancelling and fonts", () => {
  const noFonts = async () => [] as string[];

  it("a cancel while pictures are drawn stops before the next one and never starts the job", async () => {
    const controller = new AbortController();
    let started = false;
    const client = fakeBackend({
      writeOverlayPng: async (dir, name) => {
        controller.abort(); // the user presses Cancel while the first picture is stored
        return dir + "/" + name;
      },
      startExport: async () => ((started = true), "/out/x.mp4"),
    });
    const draw = async (_p: unknown, _s: unknown, _id: string, onFrame: (i: number, png: Uint8Array) => void | Promise<void>) => {
      for (let i = 0; i < 25; i++) await onFrame(i, new Uint8Array([0x89, 0x50, 0x4e, 0x47]));
      return { frames: 25 };
    };
    // The drawing goes through renderOverlays with the signal; run_export checks it at each step.
    const overlays = renderOverlays(
      project(),
      export_settings_for("custom", project()),
      "/d",
      () => undefined,
      client,
      undefined,
      draw,
      controller.signal,
    );
    await expect(overlays).rejects.toMatchObject({ code: "cancelled" });
    const aborted = new AbortController();
    aborted.abort();
    const running = run_export(
      project(),
      export_settings_for("custom", project()),
      "/out/x.mp4",
      "1",
      () => undefined,
      { signal: aborted.signal },
      client,
      noFonts,
    );
    await expect(running).rejects.toMatchObject({ code: "cancelled" });
    expect(started).toBe(false);
    expect(isExporting()).toBe(false);
  });

  it("a cancel while the job is handed over is sent again until the job is there to cancel", async () => {
    const controller = new AbortController();
    let registered = false;
    let fail: (e: unknown) => void = () => undefined;
    const asked: boolean[] = [];
    const client = fakeBackend({
      readLut: async () => "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n",
      startExport: () =>
        new Promise<string>((_ok, no) => {
          fail = no;
          controller.abort(); // Cancel pressed before the native side registered the job
          setTimeout(() => (registered = true), 120);
        }),
      cancelJob: async () => {
        asked.push(registered);
        if (registered) fail({ code: "cancelled", message: "Cancelled." });
        return registered;
      },
    });
    const p = project();
    p.tracks[0].clips[1]!.transitionIn = undefined; // nothing to draw
    const running = run_export(
      p,
      export_settings_for("custom", p),
      "/out/x.mp4",
      "1",
      () => undefined,
      { signal: controller.signal },
      client,
      noFonts,
    );
    await expect(running).rejects.toMatchObject({ code: "cancelled" });
    expect(asked[0]).toBe(false);
    expect(asked.at(-1)).toBe(true);
  });

  it("a font that fails to load fails the export with its sentence when a drawn title uses it", async () => {
    const base = project();
    base.tracks[0].clips[1]!.transitionIn = undefined;
    const p = add_text(base, { at: 0, duration: 1, text: "Hello", style: { font: "Lobster" } });
    let started = false;
    const client = fakeBackend({ startExport: async () => ((started = true), "/out/x.mp4") });
    const failing = async () => ["Lobster"];
    const running = run_export(p, export_settings_for("custom", p), "/out/x.mp4", "1", () => undefined, {}, client, failing);
    await expect(running).rejects.toThrow("Lobster couldn\u2019t be loaded.");
    expect(started).toBe(false);
    // A title outside the exported range draws nothing: its font does not matter.
    const later = { ...export_settings_for("custom", p), range: { start: 2, end: 6 } };
    await expect(run_export(p, later, "/out/x.mp4", "1", () => undefined, {}, client, failing)).resolves.toBe("/out/x.mp4");
  });
});

describe("the scratch folder", () => {
  const noFonts = async () => [] as string[];
  const refused = { code: "refused", message: "Fennlow refused this export (output)." };
  /** Nothing to draw but the grade's LUT to read. */
  function plain(): Project {
    const p = project();
    p.tracks[0].clips[1]!.transitionIn = undefined;
    return p;
  }

  it.each([
    ["the run ended", {}, noFonts, "/out/x.mp4"],
    [
      "a LUT could not be read",
      { readLut: async () => Promise.reject(new Error("That LUT can't be read.")) },
      noFonts,
      "That LUT can't be read.",
    ],
    ["the job was refused", { startExport: async () => Promise.reject(refused) }, noFonts, "Fennlow refused this export (output)."],
    [
      "the listing of encoders failed",
      { detectEncoders: async () => Promise.reject(new Error("ffmpeg is missing.")) },
      noFonts,
      "ffmpeg is missing.",
    ],
    ["a font could not be loaded", {}, async () => ["Lobster"], "Lobster couldn\u2019t be loaded."],
  ] as [string, Partial<DriverBackend>, (p: Project) => Promise<string[]>, string][])(
    "is removed once the export is over: %s",
    async (_what, overrides, fonts, outcome) => {
      const client = fakeBackend(overrides);
      const p = add_text(plain(), { at: 0, duration: 1, text: "Hello", style: { font: "Lobster" } });
      // The title is in range only where its font fails: the export stops before drawing it.
      const settings =
        fonts === noFonts ? { ...export_settings_for("custom", p), range: { start: 2, end: 6 } } : export_settings_for("custom", p);
      const running = run_export(p, settings, "/out/x.mp4", "1", () => undefined, {}, client, fonts);
      if (outcome.startsWith("/")) await expect(running).resolves.toBe(outcome);
      else await expect(running).rejects.toMatchObject({ message: outcome });
      expect(client.removed).toEqual(["/cache/export-tmp/x"]);
    },
  );

  it("is removed after a cancel while the pictures are made; none was made for a cancel before", async () => {
    const controller = new AbortController();
    const lut = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    const client = fakeBackend({
      readLut: async () => {
        controller.abort(); // the user presses Cancel meanwhile
        return lut;
      },
    });
    const running = run_export(
      plain(),
      export_settings_for("custom", plain()),
      "/out/x.mp4",
      "1",
      () => undefined,
      { signal: controller.signal },
      client,
      noFonts,
    );
    await expect(running).rejects.toMatchObject({ code: "cancelled" });
    expect(client.removed).toEqual(["/cache/export-tmp/x"]);

    const early = fakeBackend();
    const aborted = new AbortController();
    aborted.abort();
    await expect(
      run_export(
        plain(),
        export_settings_for("custom", plain()),
        "/out/x.mp4",
        "1",
        () => undefined,
        { signal: aborted.signal },
        early,
        noFonts,
      ),
    ).rejects.toMatchObject({ code: "cancelled" });
    expect(early.removed).toEqual([]);
  });
});

describe("storing a sequence's frames", () => {
  it("keeps a few writes in flight, stores every frame, and the first failure fails the sequence", async () => {
    let running = 0;
    let most = 0;
    const stored: string[] = [];
    const writer = new FrameWriter(async (name) => {
      running++;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, name.endsWith("3") ? 5 : 1));
      running--;
      if (name === "f7") throw new Error("The disk is full.");
      stored.push(name);
    }, 3);
    const sequence = (async () => {
      for (let i = 0; i < 20; i++) await writer.put("f" + i, new Uint8Array(4));
      await writer.flush();
    })();
    await expect(sequence).rejects.toThrow("The disk is full.");
    expect(most).toBe(3);
    expect(stored).not.toContain("f7");
    expect(stored.length).toBeLessThan(20);

    const ok = new FrameWriter(async (name) => void stored.splice(0, 0, name));
    stored.length = 0;
    for (let i = 0; i < 5; i++) await ok.put("g" + i, new Uint8Array(4));
    await ok.flush();
    expect([...stored].sort()).toEqual(["g0", "g1", "g2", "g3", "g4"]);
  });
});

describe("custom settings wording", () => {
  it.each([
    [11, 40, "Best"],
    [16, 35, "Best"],
    [17, 34, "High"],
    [21, 30, "High"],
    [26, 25, "Good"],
    [27, 24, "Small file"],
    [35, 16, "Small file"],
  ])("CRF %i is Quality %i, %s", (crf, quality, name) => {
    expect(qualityFromCrf(crf)).toBe(quality);
    expect(crfFromQuality(quality)).toBe(crf);
    expect(qualityName(quality)).toBe(name);
  });

  it("writes bit-rates as megabits and offers sound bit-rates only for lossy sound", () => {
    expect([bitrateText(12000), bitrateText(1000), bitrateText(80000), bitrateText(12500)]).toEqual([
      "12.0 Mb/s",
      "1.0 Mb/s",
      "80.0 Mb/s",
      "12.5 Mb/s",
    ]);
    expect((["aac", "opus", "mp3", "flac", "alac", "pcm", "none"] as const).map(soundHasBitrate)).toEqual([
      true,
      true,
      true,
      false,
      false,
      false,
      false,
    ]);
  });
});

describe("the encoder and filter listings", () => {
  // The listings run ffmpeg on the native side the first time: they are asked for before the
  // pictures are drawn so the drawing hides them, and a failing listing fails only when needed.
  it.each([
    { name: "both listed", encoders: "ok", filters: "ok", outcome: "started" },
    { name: "no filter listing", encoders: "ok", filters: "fail", outcome: "started" },
    { name: "no encoder listing", encoders: "fail", filters: "ok", outcome: "Encoders unknown." },
  ] as const)("are asked for before drawing: $name", async ({ encoders, filters, outcome }) => {
    const order: string[] = [];
    const answer = (what: string, how: "ok" | "fail") => async () => {
      order.push(what);
      if (how === "fail") throw new Error("Encoders unknown.");
      return what === "encoders" ? ["libx264", "aac"] : [];
    };
    const client = fakeBackend({
      detectEncoders: answer("encoders", encoders),
      detectFilters: answer("filters", filters),
      readLut: async () => (order.push("lut"), "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"),
      startExport: async () => (order.push("start"), "/out/x.mp4"),
    });
    const p = project();
    p.tracks[0].clips[1]!.transitionIn = undefined;
    const running = run_export(
      p,
      export_settings_for("custom", p),
      "/out/x.mp4",
      "1",
      () => undefined,
      {},
      client,
      async () => [],
    );
    if (outcome === "started") await expect(running).resolves.toBe("/out/x.mp4");
    else await expect(running).rejects.toThrow(outcome);
    expect(order.indexOf("encoders")).toBeLessThan(order.indexOf("lut"));
    expect(order.indexOf("filters")).toBeLessThan(order.indexOf("lut"));
    expect(order.includes("start")).toBe(outcome === "started");
  });

  it("a drawing failure while a listing fails too leaves no stray rejection", async () => {
    const client = fakeBackend({
      detectEncoders: async () => Promise.reject(new Error("Encoders unknown.")),
      readLut: async () => Promise.reject(new Error("That LUT can't be read.")),
    });
    const p = project();
    p.tracks[0].clips[1]!.transitionIn = undefined;
    await expect(
      run_export(
        p,
        export_settings_for("custom", p),
        "/out/x.mp4",
        "1",
        () => undefined,
        {},
        client,
        async () => [],
      ),
    ).rejects.toThrow("That LUT can't be read.");
  });
});
