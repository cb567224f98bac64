import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { PublishChoice } from "../src/export/PublishChoice";

const configured = [
  { platform: "x", name: "X", configured: true },
  { platform: "youtube", name: "YouTube", configured: true },
  { platform: "tiktok", name: "TikTok", configured: false },
];
const none = () => undefined;

function draw(providers: typeof configured, loaded: boolean, failed: boolean): string {
  const html = renderToStaticMarkup(
    <PublishChoice providers={providers} loaded={loaded} failed={failed} chosen={["x"]} onToggle={none} onRetry={none} />,
  );
  return html.replaceAll("&#x27;", "'");
}

describe("the export sheet's publish choice", () => {
  it.each([
    ["loading", [], false, false, [], ["isn't set up", "didn't load", "Try again"]],
    ["loaded without a configured network", [], true, false, ["Publishing isn't set up in this build yet."], ["Try again"]],
    ["a failed load", [], false, true, ["The networks to publish to didn't load.", "Try again"], ["isn't set up"]],
  ] as const)("%s", (_name, providers, loaded, failed, shown, hidden) => {
    const html = draw([...providers], loaded, failed);
    for (const text of shown) expect(html).toContain(text);
    for (const text of hidden) expect(html).not.toContain(text);
  });

  it("offers the configured networks in table order, the chosen ones pressed", () => {
    const html = draw(configured, true, false);
    expect(html.indexOf("YouTube")).toBeLessThan(html.indexOf(">X<"));
    expect(html).not.toContain("TikTok");
    expect(html).toMatch(/aria-pressed="true"[^>]*>.*?X<\/button>/);
    expect(html).not.toContain("isn't set up");
  });
});
