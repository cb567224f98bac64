import { Icon } from "../kit/Icon";
import { providerOf } from "./providers";

/** A network's icon in a square of its own; decoration beside the network's name. */
export function PlatformGlyph({ platform, size = 16 }: { platform: string; size?: number }) {
  const box = size + 12;
  return (
    <span className="social-glyph" data-platform={platform} style={{ width: box, height: box }} aria-hidden>
      <Icon name={providerOf(platform)?.icon ?? ""} size={size} />
    </span>
  );
}
