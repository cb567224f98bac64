// A project of long titles laid end to end on one text track: 5,000 titles of 10,000 characters
// each make a file of about 60 MB, as a project with many long captions or scripts comes out.
const WORDS = ["take", "scene", "light", "north", "river", "quiet", "camera", "morning", "zoom", "edge", "story", "frame"];

/** Text of exactly `chars` characters: words and spaces, a line break every 80 or so. */
function longText(seed, chars) {
  let s = "";
  let line = 0;
  for (let i = seed; s.length < chars; i++) {
    const word = WORDS[(i * 7 + seed) % WORDS.length];
    s += word;
    line += word.length;
    if (line > 80) {
      s += "\n";
      line = 0;
    } else s += " ";
  }
  return s.slice(0, chars);
}

export function titlesProject(engine, { titles = 5000, chars = 10_000, name = "Long titles" } = {}) {
  const { new_project, make_clip, make_track, default_text_style } = engine;
  const p = new_project({ name, presetId: "youtube-1080" });
  p.created = p.modified = "2025-01-01T00:00:00.000Z";
  const track = make_track("text", "Titles");
  for (let i = 0; i < titles; i++) {
    track.clips.push(make_clip({ start: i * 2, duration: 2, name: `Title ${i + 1}`, text: { text: longText(i, chars), style: default_text_style(), animIn: "none", animOut: "none", animInDuration: 0, animOutDuration: 0 } }));
  }
  p.tracks = [track, ...p.tracks];
  return p;
}
