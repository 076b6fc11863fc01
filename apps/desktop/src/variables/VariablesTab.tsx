// The variables tab.
export function VariablesTab() {
  return (
    <div className="page-header">
      <h1>Variables</h1>
    </div>
  );
}
