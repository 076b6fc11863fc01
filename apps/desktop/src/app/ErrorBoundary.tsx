// The one application-wide error boundary: once caught, only the error dialog remains.
import { Component, type ReactNode } from "react";

import { Button, Dialog } from "../ui/controls";

interface State {
  error: unknown;
  caught: boolean;
  open: boolean;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, caught: false, open: false };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, caught: true, open: true };
  }

  render() {
    if (!this.state.caught) return this.props.children;
    return (
      <Dialog
        open={this.state.open}
        onOpenChange={(open) => this.setState({ open })}
        title="Error"
        description={String(this.state.error)}
        footer={<Button onClick={() => this.setState({ open: false })}>Close</Button>}
      />
    );
  }
}
