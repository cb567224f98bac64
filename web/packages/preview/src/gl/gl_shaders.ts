// The page's copies of the gl-transitions shaders ("/transitions/" + the collection's name +
// ".glsl"), fetched on first use. Until a text arrives the transition draws as a plain mix.

export class GlShaders {
  private readonly texts = new Map<string, string | null>();

  constructor(
    private readonly onLoad: () => void = () => {},
    private readonly base = "",
  ) {}

  /** The shader text, or undefined while it loads or when the page has none. */
  readonly get = (source: string): string | undefined => {
    if (!/^[A-Za-z0-9_]+$/.test(source)) return undefined;
    if (!this.texts.has(source)) {
      this.texts.set(source, null);
      void this.load(source);
    }
    return this.texts.get(source) ?? undefined;
  };

  /** Loads a text now; answers whether the page has it. */
  async load(source: string): Promise<boolean> {
    try {
      const r = await fetch(this.base + "/transitions/" + source + ".glsl");
      if (!r.ok) return false;
      this.texts.set(source, await r.text());
      this.onLoad();
      return true;
    } catch {
      return false;
    }
  }
}
