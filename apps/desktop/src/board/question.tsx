// The window layer's question dialog, drawn in the page: `ask` resolves with the user's answer.
import { create } from "zustand";

import { Button, Dialog } from "../ui/controls";

interface Question {
  message: string;
  answer(yes: boolean): void;
}

const useQuestion = create<{ current: Question | null }>(() => ({ current: null }));

export function ask(message: string): Promise<boolean> {
  return new Promise((resolve) => {
    // A newer question answers an older one with no.
    useQuestion.getState().current?.answer(false);
    const question: Question = {
      message,
      answer: (yes) => {
        if (useQuestion.getState().current === question) useQuestion.setState({ current: null });
        resolve(yes);
      },
    };
    useQuestion.setState({ current: question });
  });
}

export function QuestionDialog() {
  const current = useQuestion((state) => state.current);
  return (
    <Dialog
      open={current !== null}
      onOpenChange={(open) => !open && current?.answer(false)}
      title="Quorvane"
      description={current?.message ?? ""}
      footer={
        <>
          <Button variant="outline" onClick={() => current?.answer(false)}>
            No
          </Button>
          <Button onClick={() => current?.answer(true)}>Yes</Button>
        </>
      }
    />
  );
}
