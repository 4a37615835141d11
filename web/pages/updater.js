import { invoke, resources, Channel } from "/vantle-ipc.js";

const status = document.getElementById("status");
const offer = document.getElementById("offer");
const progress = document.getElementById("progress");
const installButton = document.getElementById("install");
const checkButton = document.getElementById("check");

// The update offered by the last check, held by id until it is installed or replaced.
let offered = null;

async function letGo() {
  if (offered === null) return;
  const rid = offered;
  offered = null;
  await resources.close(rid).catch(() => {});
}

// Checks the stable channel and shows what it offers.
async function check() {
  status.textContent = "Checking for updates…";
  offer.hidden = true;
  installButton.hidden = true;
  progress.hidden = true;
  await letGo();
  try {
    const update = await invoke("check_for_update", { channel: "stable" });
    if (!update) {
      status.textContent = "Vantle is up to date.";
      return;
    }
    offered = update.rid;
    status.textContent = `Vantle ${update.version} is available (you have ${update.currentVersion}).`;
    document.getElementById("notes").textContent = update.body ?? "";
    document.getElementById("date").textContent = update.date ?? "";
    offer.hidden = false;
    installButton.hidden = false;
    installButton.disabled = false;
  } catch (error) {
    status.textContent = String(error);
  }
}

// Downloads the offered release with its progress, installs it over this program and starts the
// new one. The window stays while this runs.
async function install() {
  if (offered === null) return;
  installButton.disabled = true;
  checkButton.disabled = true;
  let total = null;
  let received = 0;
  const onEvent = new Channel((message) => {
    if (message.event === "started") {
      total = message.contentLength;
      progress.hidden = false;
      progress.removeAttribute("value");
      if (total) progress.max = total;
      status.textContent = "Downloading…";
    } else if (message.event === "progress") {
      received += message.chunkLength;
      if (total) {
        progress.value = received;
        status.textContent = `Downloading… ${Math.floor((received * 100) / total)}%`;
      }
    } else if (message.event === "finished") {
      status.textContent = "Installing…";
    }
  });
  try {
    await invoke("plugin:updater|download_and_install", { rid: offered, onEvent });
    status.textContent = "Restarting…";
    await invoke("plugin:process|restart");
  } catch (error) {
    status.textContent = String(error);
    installButton.disabled = false;
  } finally {
    onEvent.close();
    checkButton.disabled = false;
  }
}

installButton.addEventListener("click", install);
checkButton.addEventListener("click", check);
check();
