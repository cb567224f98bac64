// The benchmarks' project: 2,000 clips on 8 tracks (titles, three overlay tracks, the main
// track with transitions, three sound tracks), with effects, grades, keyframes and captions.
// `scale` multiplies every track's clips (2.5 makes 5,000).

export function build_project(engine, scale = 1) {
  const { new_project, make_clip, make_track, make_id, default_text_style } = engine;
  const p = new_project({ name: "Bench", presetId: "youtube-1080" });
  p.created = p.modified = "2025-01-01T00:00:00.000Z";
  const assets = [];
  for (let i = 0; i < 200; i++) {
    const kind = i % 5 === 4 ? "audio" : "video";
    assets.push({
      id: make_id("asset"),
      kind,
      name: `shot ${i}.mp4`,
      path: `/home/user/Videos/Trip/shot ${i}.mp4`,
      hash: "9f".repeat(32),
      size: 10_000_000 + i * 12345,
      duration: 30 + (i % 17),
      hasAudio: true,
      width: 3840,
      height: 2160,
      fps: { num: 30000, den: 1001 },
      codec: "h264",
      audioChannels: 2,
    });
  }
  p.assets = assets;

  // 8 tracks: 3 video overlays, 1 text, the main track, 3 audio tracks.
  const main = p.tracks[0];
  const audio1 = p.tracks[1];
  const overlays = [make_track("video", "Video 1"), make_track("video", "Video 2"), make_track("video", "Video 3")];
  const text = make_track("text", "Text 1");
  const audios = [audio1, make_track("audio", "Audio 2"), make_track("audio", "Audio 3")];
  p.tracks = [text, ...overlays, main, ...audios];

  const counts = [150, 200, 200, 150, 600, 300, 200, 200].map((n) => Math.round(n * scale)); // 2,000 clips
  const f = 1 / 30;
  p.tracks.forEach((track, ti) => {
    let t = 0;
    for (let i = 0; i < counts[ti]; i++) {
      const duration = (30 + ((i * 7) % 90)) * f;
      // Picture tracks hold picture files, as the editor lets them (a sound file goes on a sound track).
      const pick = (i * 13 + ti) % assets.length;
      const asset = assets[track.kind !== "audio" && assets[pick].kind === "audio" ? (pick + 1) % assets.length : pick];
      const fields = { start: t, duration, name: `Clip ${i}` };
      if (track.kind === "text") {
        Object.assign(fields, {
          text: {
            text: `Title ${i}\nSecond line`,
            style: { ...default_text_style(), size: 64 },
            animIn: "fade",
            animOut: "rise",
            animInDuration: 0.3,
            animOutDuration: 0.3,
          },
          keyframes: { opacity: [{ t: 0, v: 0, ease: "easeIn" }, { t: 0.5, v: 1, ease: "linear" }] },
        });
      } else {
        Object.assign(fields, { assetId: asset.id, in: 1.5, out: 1.5 + duration, volume: 0.8, fadeIn: 0.1 });
        if (track.kind === "video" && i % 3 === 0) {
          Object.assign(fields, {
            effects: [{ id: make_id("fx"), kind: "blur", params: { amount: 4, quality: "high" }, enabled: true }],
            grade: {
              lift: { r: 0.01, g: 0, b: -0.02, y: 0 },
              gamma: { r: 0, g: 0, b: 0, y: 0.05 },
              gain: { r: 0, g: 0, b: 0, y: 0.1 },
              hsl: { blue: { hue: -10, saturation: 0.2, lightness: 0 } },
              curves: { master: [[0, 0.02], [0.5, 0.52], [1, 1]] },
              lut: { kind: "look", id: "teal-and-orange", strength: 0.6 },
            },
          });
        }
        if (track.main && i > 0 && i % 4 === 0) Object.assign(fields, { transitionIn: { kind: "fade", duration: 0.5 } });
        if (track.kind === "audio" && i % 5 === 0) {
          Object.assign(fields, { audioEffects: [{ id: make_id("afx"), kind: "eq", params: { low: 2, mid: 0, high: -1 }, enabled: true }] });
        }
      }
      track.clips.push(make_clip(fields));
      t += duration + (track.main ? 0 : 2 * f);
    }
  });
  for (let i = 0; i < 40; i++) p.markers.push({ id: make_id("marker"), t: i * 10, name: `Beat ${i}`, colour: "gold" });
  p.captions.push({
    id: make_id("captions"),
    name: "Captions",
    language: "en",
    burnIn: false,
    style: default_text_style(),
    position: 0.85,
    captions: Array.from({ length: 200 }, (_, i) => ({ id: make_id("cap"), start: i * 3, end: i * 3 + 2.5, text: `Line ${i}` })),
  });
  return p;
}
