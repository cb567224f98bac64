import type { ButtonHTMLAttributes, ReactNode } from "react";
import { Icon } from "./Icon";
import { splitLabel, type TipSide } from "./logic";
import { tooltipProps } from "./tooltip";

export type ButtonVariant = "primary" | "fire" | "secondary" | "ghost" | "plain" | "quiet";
export type ButtonSize = "s" | "l" | "xl";

const DRAWN_AS: Record<ButtonVariant, string> = {
  primary: "primary",
  fire: "fire",
  secondary: "secondary",
  ghost: "ghost",
  plain: "secondary",
  quiet: "ghost",
};

type Native = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children">;

export interface ButtonProps extends Native {
  variant?: ButtonVariant;
  icon?: string;
  children?: ReactNode;
  size?: ButtonSize;
  kbd?: string;
  tooltip?: string;
}

export function Button({ variant = "secondary", icon, children, size, className, kbd, tooltip, ...rest }: ButtonProps) {
  const classes = ["fen-btn", `fen-btn--${DRAWN_AS[variant]}`, size && `fen-btn--${size}`, className].filter(Boolean).join(" ");
  return (
    <button type="button" className={classes} {...tooltipProps(tooltip, kbd)} {...rest}>
      {icon && <Icon name={icon} size={size === "l" || size === "xl" ? 20 : 16} />}
      {children !== undefined && children !== null && <span>{children}</span>}
    </button>
  );
}

export interface IconButtonProps extends Native {
  icon: string;
  /** Accessible name and tooltip; "Name (Key)" also gives the key chip. */
  label: string;
  active?: boolean;
  size?: number;
  kbd?: string;
  side?: TipSide;
  variant?: string;
}

export function IconButton({ icon, label, active, size = 16, kbd, side, className, variant = "ghost", ...rest }: IconButtonProps) {
  const { name, key } = splitLabel(label, kbd);
  const classes = ["fen-btn", `fen-btn--${variant}`, "fen-icon-btn", active && "is-active", className].filter(Boolean).join(" ");
  return (
    <button
      type="button"
      className={classes}
      aria-label={name}
      aria-pressed={active === undefined ? undefined : active}
      {...tooltipProps(name, key, side)}
      {...rest}
    >
      <Icon name={icon} size={size} />
    </button>
  );
}
