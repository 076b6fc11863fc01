// Hands a failure of an editing action to the application's error boundary.
import { useCallback, useState } from "react";

export function useBoundaryThrow(): (error: unknown) => void {
  const [, setState] = useState(0);
  return useCallback((error: unknown) => {
    setState(() => {
      throw error;
    });
  }, []);
}
