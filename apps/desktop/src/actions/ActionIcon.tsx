// An action's small image, or an empty square when it has none.
import { Plug } from "lucide-react";

export function ActionIcon({ src, faded }: { src: string | null; faded?: boolean }) {
  if (faded) return <Plug className="action-icon action-icon-faded" size={20} aria-hidden />;
  if (!src) return <span className="action-icon action-icon-empty" aria-hidden />;
  return <img className="action-icon" src={src} alt="" draggable={false} />;
}
