import { useId } from "react";

/** The product mark: a folded frame in the text colour with a gold spark. */
export function ProductMark({ size = 22, className }: { size?: number; className?: string }) {
  const gold = useId();
  return (
    <span className={`dragon${className ? ` ${className}` : ""}`} style={{ width: size, height: size }} aria-hidden>
      <svg viewBox="0 0 32 32" width={size} height={size}>
        <defs>
          <linearGradient id={gold} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stopColor="#ffe07a" />
            <stop offset="0.48" stopColor="#ffc233" />
            <stop offset="1" stopColor="#f5a30a" />
          </linearGradient>
        </defs>
        <rect x="1" y="1" width="30" height="30" rx="9" fill="currentColor" />
        <path
          d="M10 23.5V9.6c0-.9.7-1.6 1.6-1.6h9.2c.9 0 1.4 1 .9 1.7l-1.1 1.6c-.3.4-.8.7-1.3.7H14v3.2h4.6c.9 0 1.4 1 .9 1.7l-1 1.5c-.3.4-.8.7-1.3.7H14v4.4c0 .9-.7 1.5-1.5 1.5H11.5c-.8 0-1.5-.7-1.5-1.5z"
          fill="var(--fen-surface, #fff)"
        />
        <path d="M22.8 17.2l1.1 2.5 2.5 1.1-2.5 1.1-1.1 2.5-1.1-2.5-2.5-1.1 2.5-1.1z" fill={`url(#${gold})`} />
      </svg>
    </span>
  );
}

export function ProductMarkLarge({ size = 64 }: { size?: number }) {
  return <ProductMark size={size} />;
}
