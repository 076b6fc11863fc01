// Hands an error from an event handler to the application's error boundary.
import { useCallback, useState } from "react";

export function useRaise(): (error: unknown) => void {
  const [raised, setRaised] = useState<{ error: unknown } | null>(null);
  if (raised) throw raised.error;
  return useCallback((error: unknown) => setRaised({ error }), []);
}
