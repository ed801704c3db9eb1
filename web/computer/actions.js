// What the views ask the page to do. The views only draw; computer.js fills this record in with
// the folder operations, so drawing code and the code that drives the agents never import each
// other.
export const actions = {
  openFolder: null, // (path, restart)
  addFolder: null, // ()
  removeFolder: null, // (path)
  stopAgent: null, // ()
  setConfined: null, // (path, confined): stores the folder's limit and restarts its agent under it
  refreshList: null, // () -> promise of the computer_state answer
};
