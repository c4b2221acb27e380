# common.sh - sourced by the scripts: their usage and argument check, the
# job count, and the check for the Debian packages that a script needs.
#
#   . "$(dirname "$0")/lib/common.sh"

# vostrel_usage SCRIPT SYNOPSIS: the synopsis, then the comment at the head
# of SCRIPT (from its second line to the first line that is no comment).
vostrel_usage() {
  echo "usage: $2"
  sed -n '2,$ { /^#/!q; s/^# \{0,1\}//p; }' "$1"
}

# vostrel_arguments SCRIPT SYNOPSIS MIN MAX ARGUMENT...: before the script
# does anything, -h or --help prints the usage and exits 0; an unknown
# option (any other argument that starts with -, before --), or fewer than
# MIN or more than MAX arguments, print the usage on standard error and
# exit 2. A script that takes options of its own reads them after this,
# which lets them through when SYNOPSIS names them.
vostrel_arguments() {
  local script=$1 synopsis=$2 min=$3 max=$4 count=0 options=1 a
  shift 4
  for a in "$@"; do
    [[ $a != -- ]] || break
    if [[ $a == -h || $a == --help ]]; then
      vostrel_usage "$script" "$synopsis"
      exit 0
    fi
  done
  for a in "$@"; do
    if ((options)) && [[ $a == -- ]]; then
      options=0
    elif ((options)) && [[ $a == -?* ]] && ! [[ " $synopsis " =~ [[\ ]${a}[]\ ] ]]; then
      { echo "${script##*/}: unknown option $a"; vostrel_usage "$script" "$synopsis"; } >&2
      exit 2
    else
      count=$((count + 1))
    fi
  done
  if ((count < min || count > max)); then
    local which=many
    ((count >= min)) || which=few
    { echo "${script##*/}: too $which arguments"; vostrel_usage "$script" "$synopsis"; } >&2
    exit 2
  fi
}

# Parallel jobs for builds and tests: VOSTREL_JOBS, else the processors, at
# most 8 (the machines are shared; more buys little for a tree this size).
vostrel_jobs() {
  local n=${VOSTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}
  if [[ -z ${VOSTREL_JOBS:-} ]] && ((n > 8)); then
    n=8
  fi
  echo "$n"
}

vostrel_say() { printf '== %s\n' "$*"; }

vostrel_installed() {  # package
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# vostrel_need [--install] SCRIPT PACKAGE...
# Stops SCRIPT with the one apt-get line that provides what is missing, or,
# given --install and run as root, installs it without the packages it only
# recommends (adding the i386 architecture first when a package asks for
# it). Where there is no dpkg it assumes the
# tools are there: the build says what it cannot find.
vostrel_need() {
  local install=0
  if [[ $1 == --install ]]; then
    install=1
    shift
  fi
  local script=$1
  shift
  command -v dpkg-query >/dev/null || return 0
  local missing=() p
  for p in "$@"; do
    vostrel_installed "$p" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if ((install)) && [[ $(id -u) -eq 0 ]]; then
    vostrel_say "installing ${missing[*]}"
    if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
      dpkg --add-architecture i386
    fi
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
    return 0
  fi
  local line="apt-get install ${missing[*]}"
  if [[ " ${missing[*]}" == *:i386* ]]; then
    line="dpkg --add-architecture i386 && apt-get update && $line"
  fi
  echo "$script: missing ${missing[*]}; install with: $line" >&2
  exit 1
}
