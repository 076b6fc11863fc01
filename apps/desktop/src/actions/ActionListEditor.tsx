// The list area of the action editor: the shown list with its child-list navigation, one card per
// action, and the drop area below the cards.
import { monitorForElements } from "@atlaskit/pragmatic-drag-and-drop/element/adapter";
import { autoScrollForElements } from "@atlaskit/pragmatic-drag-and-drop-auto-scroll/element";
import { extractClosestEdge } from "@atlaskit/pragmatic-drag-and-drop-hitbox/closest-edge";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowLeft } from "lucide-react";
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";

import { Button } from "../ui/controls";
import { ActionCard } from "./ActionCard";
import { ActionDropArea } from "./ActionDropArea";
import { useActionEditorInstance } from "./context";
import { onPalettePick } from "./palettePick";
import {
  canOpenChildList,
  disabledByParent,
  insertAt,
  insertionIndex,
  listAt,
  moveCard,
  newAction,
  precedingAt,
  replaceAt,
  TOO_DEEP_MESSAGE,
} from "./model";
import type { ChildPath, EditorAction, Edge } from "./types";
import "./actions.css";

export interface ActionListEditorApi {
  path: ChildPath;
  actions: EditorAction[];
  replaceActions(actions: EditorAction[]): void;
  appendAction(action: EditorAction): void;
}

const ListContext = createContext<ActionListEditorApi | null>(null);

export function useActionListEditor(): ActionListEditorApi {
  const value = useContext(ListContext);
  if (!value) throw new Error("useActionListEditor must be used within ActionListEditor");
  return value;
}

// Long lists are drawn through a virtual list; short ones whole.
const VIRTUAL_FROM = 40;

export interface ActionListEditorProps {
  actions: EditorAction[];
  precedingActions?: EditorAction[];
  empty?: ReactNode;
  onChange(actions: EditorAction[]): void;
  children?: ReactNode;
}

export function ActionListEditor({ actions, precedingActions, empty, onChange, children }: ActionListEditorProps) {
  const instanceId = useActionEditorInstance();
  const [path, setPath] = useState<ChildPath>([]);
  const [refusal, setRefusal] = useState<string | null>(null);
  const preceding = useMemo(() => precedingActions ?? [], [precedingActions]);

  // Edits made before the host re-renders (several forms writing defaults at once) build on each
  // other instead of on the same stale list.
  const latest = useRef(actions);
  latest.current = actions;
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const pathRef = useRef(path);
  pathRef.current = path;

  const editShown = useCallback((edit: (shown: EditorAction[]) => EditorAction[] | null) => {
    const top = latest.current;
    const current = pathRef.current;
    const next = edit(listAt(top, current));
    if (next === null) return;
    const result = replaceAt(top, current, next);
    latest.current = result;
    onChangeRef.current(result);
  }, []);

  const shown = useMemo(() => listAt(actions, path), [actions, path]);
  const before = useMemo(() => precedingAt(actions, path, preceding), [actions, path, preceding]);
  const parentDisabled = useMemo(() => disabledByParent(actions, path), [actions, path]);

  const api = useMemo<ActionListEditorApi>(
    () => ({
      path,
      actions: shown,
      replaceActions: (list) => editShown(() => list),
      appendAction: (action) => editShown((list) => [...list, action]),
    }),
    [path, shown, editShown],
  );

  // The control that started a step into or out of a child list goes away with the list, so
  // focus moves on once the other list is drawn: into a child list to its Back button, back out
  // to the branch button that opened the child.
  const editorRef = useRef<HTMLDivElement>(null);
  const focusAfterStep = useRef<string | null>(null);
  useLayoutEffect(() => {
    const wanted = focusAfterStep.current;
    focusAfterStep.current = null;
    const editor = editorRef.current;
    if (wanted === null || !editor) return;
    const target =
      wanted === "back"
        ? editor.querySelector<HTMLElement>('[data-step="back"]')
        : ([...editor.querySelectorAll<HTMLElement>("[data-branch]")].find((element) => element.dataset.branch === wanted) ??
          editor.querySelector<HTMLElement>('[data-step="back"]') ??
          editor.querySelector<HTMLElement>('[data-testid="action-list"]'));
    target?.focus({ preventScroll: false });
  }, [path]);

  const openChild = useCallback(
    (uuid: string, role: string) => {
      const current = pathRef.current;
      if (!listAt(latest.current, current).some((action) => action.uuid === uuid)) return;
      if (!canOpenChildList(current)) {
        setRefusal(TOO_DEEP_MESSAGE);
        return;
      }
      setRefusal(null);
      focusAfterStep.current = "back";
      setPath([...current, { uuid, role }]);
    },
    [],
  );

  const back = () => {
    setRefusal(null);
    const left = pathRef.current.at(-1);
    if (left) focusAfterStep.current = `${left.uuid}:${left.role}`;
    setPath((current) => current.slice(0, -1));
  };

  const changeAction = useCallback(
    (action: EditorAction) => editShown((list) => list.map((entry) => (entry.uuid === action.uuid ? action : entry))),
    [editShown],
  );
  const removeAction = useCallback(
    (uuid: string) => editShown((list) => (list.some((a) => a.uuid === uuid) ? list.filter((a) => a.uuid !== uuid) : null)),
    [editShown],
  );

  // A palette entry chosen with Enter joins the end of the shown list.
  useEffect(
    () => onPalettePick(instanceId, (pick) => editShown((list) => [...list, newAction(pick)])),
    [instanceId, editShown],
  );

  // Held in state: the virtual list below mounts before a ref to this element would be attached.
  const [scrollElement, setScrollElement] = useState<HTMLDivElement | null>(null);

  // Drops: the innermost target under the pointer decides.
  useEffect(() => {
    const element = scrollElement;
    const cleanups = [
      monitorForElements({
        canMonitor: ({ source }) => source.data.instanceId === instanceId,
        onDrop: ({ source, location }) => {
          const target = location.current.dropTargets[0];
          if (!target || target.data.instanceId !== instanceId) return;
          const data = source.data;
          if (target.data.type === "actionArea") {
            if (data.type === "actionType") {
              editShown((list) => [...list, newAction({ group: String(data.group), type: String(data.actionType) })]);
            } else if (data.type === "action") {
              editShown((list) => {
                const start = list.findIndex((a) => a.uuid === data.id);
                if (start < 0 || start === list.length - 1) return null;
                const next = [...list];
                const [moved] = next.splice(start, 1);
                next.push(moved);
                return next;
              });
            }
            return;
          }
          if (target.data.type !== "action") return;
          const edge = extractClosestEdge(target.data) as Edge | null;
          const targetId = target.data.id;
          if (data.type === "actionType") {
            editShown((list) => {
              const index = list.findIndex((a) => a.uuid === targetId);
              if (index < 0) return null;
              return insertAt(list, insertionIndex(index, edge), newAction({ group: String(data.group), type: String(data.actionType) }));
            });
          } else if (data.type === "action") {
            editShown((list) => {
              const start = list.findIndex((a) => a.uuid === data.id);
              const index = list.findIndex((a) => a.uuid === targetId);
              return moveCard(list, start, index, edge);
            });
          }
        },
      }),
    ];
    if (element) {
      cleanups.push(
        autoScrollForElements({
          element,
          canScroll: ({ source }) => source.data.instanceId === instanceId,
        }),
      );
    }
    return () => cleanups.forEach((cleanup) => cleanup());
  }, [instanceId, editShown, scrollElement]);

  return (
    <ListContext.Provider value={api}>
      <div className="action-list-editor" ref={editorRef}>
        {children}
        {path.length > 0 ? (
          <div className="action-list-nav">
            <Button variant="ghost" size="sm" onClick={back} aria-label="Back" data-step="back">
              <ArrowLeft size={14} /> Back
            </Button>
          </div>
        ) : null}
        {parentDisabled ? (
          <p className="action-list-status muted small" role="status">
            Execution disabled by parent action. Child settings remain editable.
          </p>
        ) : null}
        {refusal ? (
          <p className="action-list-refusal destructive small" role="alert">
            {refusal}
          </p>
        ) : null}
        <div className="action-list-scroll" ref={setScrollElement} style={{ overflowY: "auto" }} data-testid="action-list">
          <CardList
            list={shown}
            before={before}
            scrollElement={scrollElement}
            onChangeAction={changeAction}
            onRemoveAction={removeAction}
            onOpenChild={openChild}
          />
          <ActionDropArea empty={empty} isEmpty={shown.length === 0} />
        </div>
      </div>
    </ListContext.Provider>
  );
}

interface CardListProps {
  list: EditorAction[];
  before: EditorAction[];
  scrollElement: HTMLDivElement | null;
  onChangeAction(action: EditorAction): void;
  onRemoveAction(uuid: string): void;
  onOpenChild(uuid: string, role: string): void;
}

function CardList(props: CardListProps) {
  return props.list.length >= VIRTUAL_FROM ? <VirtualCards {...props} /> : <PlainCards {...props} />;
}

function PlainCards({ list, before, onChangeAction, onRemoveAction, onOpenChild }: CardListProps) {
  return (
    <div className="action-cards">
      {list.map((action, index) => (
        <ActionCard
          key={action.uuid}
          action={action}
          index={index}
          precedingActions={before.concat(list.slice(0, index))}
          onChange={onChangeAction}
          onRemove={onRemoveAction}
          onOpenChild={onOpenChild}
        />
      ))}
    </div>
  );
}

function VirtualCards({ list, before, scrollElement, onChangeAction, onRemoveAction, onOpenChild }: CardListProps) {
  const virtualizer = useVirtualizer({
    count: list.length,
    getScrollElement: () => scrollElement,
    estimateSize: () => 64,
    overscan: 6,
    getItemKey: (index) => list[index].uuid,
  });
  return (
    <div className="action-cards action-cards-virtual" style={{ height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((row) => {
        const action = list[row.index];
        return (
          <div
            key={row.key}
            data-index={row.index}
            ref={virtualizer.measureElement}
            className="action-virtual-row"
            style={{ transform: `translateY(${row.start}px)` }}
          >
            <ActionCard
              action={action}
              index={row.index}
              precedingActions={before.concat(list.slice(0, row.index))}
              onChange={onChangeAction}
              onRemove={onRemoveAction}
              onOpenChild={onOpenChild}
            />
          </div>
        );
      })}
    </div>
  );
}
