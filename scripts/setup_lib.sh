# Sourced by the set-up scripts: installs what is missing, idempotently, and says what it does.
#   need_apt PKG...       Debian packages, with apt, those not installed yet
#   need_venv REQ...      Python packages from PyPI into .venv (made first when missing), those not
#                         installed by an earlier call (.venv/.pellix-packages lists them)

say() { echo "setup: $*"; }

need_apt() {
  local p missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    say "Debian packages present: $*"
    return
  fi
  say "installing with apt: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing[@]}"
}

need_venv() {
  local stamp=.venv/.pellix-packages r missing=()
  if [ ! -x .venv/bin/python ]; then
    say "creating .venv with ${PYTHON:-python3}"
    "${PYTHON:-python3}" -m venv .venv
  fi
  local have=()
  if [ -f "$stamp" ]; then read -r -a have <"$stamp" || true; fi   # one line
  for r in "$@"; do
    case " ${have[*]} " in *" $r "*) ;; *) missing+=("$r") ;; esac
  done
  if [ ${#missing[@]} -eq 0 ]; then
    say "Python packages present in .venv: $*"
    return
  fi
  say "installing into .venv from PyPI: ${missing[*]}"
  if [ ! -f "$stamp" ]; then
    .venv/bin/python -m pip install --upgrade pip
  fi
  .venv/bin/python -m pip install "${missing[@]}"
  echo "${have[*]} ${missing[*]}" | sed 's/^ //' >"$stamp"
}
