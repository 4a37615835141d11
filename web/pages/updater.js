import { invoke, resources } from "/vantle-ipc.js";

const status = document.getElementById("status");
const offer = document.getElementById("offer");

// Checks the stable channel and shows what it offers; downloading and installing come later.
async function check() {
  status.textContent = "Checking for updates…";
  offer.hidden = true;
  try {
    const update = await invoke("check_for_update", { channel: "stable" });
    if (!update) {
      status.textContent = "Vantle is up to date.";
      return;
    }
    status.textContent = `Vantle ${update.version} is available (you have ${update.currentVersion}).`;
    document.getElementById("notes").textContent = update.body ?? "";
    document.getElementById("date").textContent = update.date ?? "";
    offer.hidden = false;
    // This page does not download yet, so it lets the update go.
    await resources.close(update.rid);
  } catch (error) {
    status.textContent = String(error);
  }
}

document.getElementById("check").addEventListener("click", check);
check();
