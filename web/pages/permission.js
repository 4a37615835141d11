// Lists the permission questions that wait for an answer, when this build answers them.
import { invoke } from "/vantle-ipc.js";

const state = document.getElementById("questions-state");
const value = document.getElementById("questions-value");
try {
  const questions = await invoke("permission_questions");
  state.textContent = questions.length === 0 ? "No question waits for an answer." : "";
  value.textContent = JSON.stringify(questions, null, 2);
  value.hidden = questions.length === 0;
} catch (e) {
  const text = typeof e === "string" ? e : e && e.message ? e.message : JSON.stringify(e);
  state.textContent = text === "Command permission_questions not found"
    ? "This build does not ask permission questions yet."
    : `The questions could not be read: ${text}`;
}
