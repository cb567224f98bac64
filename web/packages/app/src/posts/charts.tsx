// The dashboard's drawings: the daily line chart, a row's views line, the
// best-times grid and the network bars. Their numbers come from insights.ts.
import { useState } from "react";
import { useElementWidth } from "../kit/controls";
import { tooltipProps } from "../kit/tooltip";
import { PlatformGlyph } from "../social/PlatformGlyph";
import { providerOf } from "../social/providers";
import {
  BLOCK_STARTS,
  CHART_MARGIN,
  WEEKDAYS,
  cellName,
  cellReadout,
  chartLayout,
  dayText,
  formatCount,
  sparklinePoints,
  type GridCell,
  type NetworkViews,
  type SeriesPoint,
} from "./insights";

const one = (v: number) => v.toFixed(1);

export function LineChart({
  series,
  text,
  height = 200,
  description,
}: {
  series: readonly SeriesPoint[];
  text: (value: number) => string;
  height?: number;
  description: string;
}) {
  const { ref, width: measured } = useElementWidth<HTMLDivElement>();
  const [picked, setPicked] = useState<number | null>(null);
  const values = series.map((p) => p.value);
  const layout = measured > 0 ? chartLayout(values, measured, height) : null;
  const zero = layout ? layout.y(0) : 0;
  let line = "";
  let area = "";
  if (layout && series.length > 0) {
    line = series.map((p, i) => `${i === 0 ? "M" : "L"}${one(layout.x(i))},${one(layout.y(p.value))}`).join("");
    area = `${line}L${one(layout.x(series.length - 1))},${one(zero)}L${one(layout.x(0))},${one(zero)}Z`;
  }
  const point = layout && picked !== null && picked < series.length ? series[picked] : null;
  return (
    <div ref={ref} className="posts-chart" style={{ height }}>
      {layout && (
        <svg
          role="img"
          aria-label={description}
          width={layout.width}
          height={height}
          onPointerMove={(e) => {
            const box = e.currentTarget.getBoundingClientRect();
            setPicked(series.length > 0 ? layout.pick(e.clientX - box.left) : null);
          }}
          onPointerLeave={() => setPicked(null)}
        >
          {[0, layout.top / 2, layout.top].map((v) => (
            <g key={v} className="posts-chart__grid">
              <line x1={CHART_MARGIN.left} x2={layout.width - CHART_MARGIN.right} y1={layout.y(v)} y2={layout.y(v)} />
              <text x={CHART_MARGIN.left - 8} y={layout.y(v)} textAnchor="end" dominantBaseline="middle">
                {text(v)}
              </text>
            </g>
          ))}
          {layout.labelled.map((i, n) => (
            <text
              key={i}
              className="posts-chart__day"
              x={layout.x(i)}
              y={height - 6}
              textAnchor={n === 0 ? "start" : i === series.length - 1 ? "end" : "middle"}
            >
              {dayText(series[i].day)}
            </text>
          ))}
          <path className="posts-chart__area" d={area} />
          <path className="posts-chart__line" d={line} />
          {point && picked !== null && (
            <g className="posts-chart__pick">
              <line x1={layout.x(picked)} x2={layout.x(picked)} y1={CHART_MARGIN.top} y2={zero} />
              <circle cx={layout.x(picked)} cy={layout.y(point.value)} r={4.5} />
            </g>
          )}
        </svg>
      )}
      {layout && point && picked !== null && (
        <div className="posts-chart__box" style={{ left: Math.min(layout.width - 120, Math.max(0, layout.x(picked) - 60)) }}>
          <span>{dayText(point.day)}</span>
          <strong>{text(point.value)}</strong>
        </div>
      )}
    </div>
  );
}

export function Sparkline({ values }: { values: readonly number[] }) {
  const points = sparklinePoints(values);
  return (
    <svg className="posts-spark" width={72} height={22} aria-hidden>
      {points.length > 0 && <polyline points={points.map(([x, y]) => `${one(x)},${one(y)}`).join(" ")} />}
    </svg>
  );
}

export function HeatGrid({ grid }: { grid: readonly GridCell[] }) {
  const [pointed, setPointed] = useState<GridCell | null>(null);
  let highest = 1;
  for (const c of grid) if (c.score > highest) highest = c.score;
  return (
    <div className="posts-heat">
      <table aria-label="How posts did by day and time">
        <thead>
          <tr>
            <th aria-hidden />
            {BLOCK_STARTS.map((b) => (
              <th key={b} scope="col">
                {b}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {WEEKDAYS.map((name, day) => (
            <tr key={name}>
              <th scope="row">{name.slice(0, 3)}</th>
              {grid.slice(day * 8, day * 8 + 8).map((cell) => (
                <td
                  key={cell.block}
                  aria-label={cellName(cell)}
                  onPointerEnter={() => setPointed(cell)}
                  onPointerLeave={() => setPointed(null)}
                >
                  {cell.count > 0 && <span style={{ opacity: 0.18 + (0.82 * cell.score) / highest }} />}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      <p className="posts-heat__readout">{pointed ? cellReadout(pointed) : "\u00a0"}</p>
    </div>
  );
}

export function NetworkBars({ rows }: { rows: readonly NetworkViews[] }) {
  let largest = 1;
  for (const r of rows) if (r.views > largest) largest = r.views;
  return (
    <ul className="posts-bars">
      {rows.map((r) => {
        const name = providerOf(r.platform)?.name ?? r.platform;
        return (
          <li key={r.platform} {...tooltipProps(`${name}: ${formatCount(r.views)}`)}>
            <PlatformGlyph platform={r.platform} size={14} />
            <span className="posts-bars__name">{name}</span>
            <span className="posts-bars__track">
              <span style={{ width: `${Math.max(2, (r.views / largest) * 100)}%` }} />
            </span>
            <span className="posts-bars__value">{formatCount(r.views)}</span>
          </li>
        );
      })}
    </ul>
  );
}
