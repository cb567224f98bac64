import type { CSSProperties } from "react";
import { iconMarkup } from "./iconData";

export interface IconProps {
  name: string;
  size?: number;
  style?: CSSProperties;
  className?: string;
  filled?: boolean;
  /** Accessible name; without one the icon is decoration. */
  label?: string;
}

export function Icon({ name, size = 16, style, className, filled, label }: IconProps) {
  const markup = iconMarkup(name);
  const box: CSSProperties = { width: size, height: size, ...style };
  const classes = `fen-icon${className ? ` ${className}` : ""}`;
  // An unknown name keeps its place in the layout but draws nothing.
  if (markup === undefined) return <span className={classes} style={{ display: "inline-block", ...box }} aria-hidden />;
  const fill = filled || name === "play" || name === "pause" ? "currentColor" : "none";
  return (
    <svg
      className={classes}
      style={box}
      viewBox="0 0 24 24"
      fill={fill}
      stroke="currentColor"
      strokeWidth={1.75}
      strokeLinecap="round"
      strokeLinejoin="round"
      {...(label ? { role: "img", "aria-label": label } : { "aria-hidden": true, focusable: "false" })}
      // The drawings are the kit's own constants.
      dangerouslySetInnerHTML={{ __html: markup }}
    />
  );
}
