// The controls kit: every screen builds from these pieces.
export { Icon, type IconProps } from "./Icon";
export { ICONS, EXTRA_ICONS, ICON_ALIASES } from "./iconData";
export { ProductMark, ProductMarkLarge } from "./ProductMark";
export { Button, IconButton, type ButtonProps, type IconButtonProps, type ButtonVariant } from "./Button";
export {
  Segmented,
  Switch,
  Slider,
  NumberField,
  Field,
  Select,
  SearchField,
  useElementWidth,
  isMac,
  type SegmentedOption,
} from "./controls";
export { Menu, DropdownMenu, Popover, openContextMenu, ContextMenuHost, gap, type MenuItem } from "./Menu";
export { Floating, useFloatingPosition } from "./Floating";
export { Sheet } from "./Sheet";
export { toast, ToastHost, useToasts, type Toast } from "./toast";
export { TooltipHost, tooltipProps } from "./tooltip";
export { useScreen, type ScreenId } from "./screen";
