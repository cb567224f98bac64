import { useEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { IconButton } from "./Button";

export interface SheetProps {
  children: ReactNode;
  /** Without it the sheet closes only through its own content. */
  onClose?: () => void;
  width?: number;
  className?: string;
  label?: string;
  /**
   * Takes the place of a sheet that was open: its scrim is already over the window, so neither
   * the scrim nor the card plays its entrance again (each frame of one re-blurs the whole window).
   */
  replacing?: boolean;
}

export function Sheet({ children, onClose, width = 460, className, label, replacing }: SheetProps) {
  const close = useRef(onClose);
  close.current = onClose;
  const sheet = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    // Focus the first field, or the sheet itself, so keys reach it at once.
    const first = sheet.current?.querySelector<HTMLElement>("input, select, textarea");
    (first ?? sheet.current)?.focus();
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || !close.current) return;
      e.preventDefault();
      e.stopPropagation();
      close.current();
    };
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("keydown", key, true);
      previous?.focus?.();
    };
  }, []);
  return createPortal(
    <div
      className={"fen-scrim scrim" + (replacing ? " is-replacing" : "")}
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) close.current?.();
      }}
    >
      <div
        ref={sheet}
        className={`sheet${className ? ` ${className}` : ""}`}
        style={{ width }}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
      >
        {onClose && <IconButton className="sheet-close" icon="close" label="Close" kbd="Esc" onClick={onClose} />}
        {children}
      </div>
    </div>,
    document.body,
  );
}
