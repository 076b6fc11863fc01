// The events tab.
export function EventsTab() {
  return (
    <div className="page-header">
      <h1>Events</h1>
    </div>
  );
}
