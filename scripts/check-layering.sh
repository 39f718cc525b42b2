#!/usr/bin/env bash
# Refuses an include that points upward in the library order: a library may include only
# its own headers and those of the libraries it is allowed to use. One grep a library and no
# process per line, so it runs in well under a second.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [types]="types"
  [crypto]="types crypto"
  [storage]="types crypto storage"
  [webdav]="types crypto storage webdav"
  [s3]="types crypto storage s3"
  [dropbox]="types crypto storage dropbox"
  [gdrive]="types crypto storage gdrive"
  [onedrive]="types crypto storage onedrive"
  [cp-client]="types crypto storage webauthn cp-client"
  [state]="types crypto storage webdav s3 dropbox gdrive onedrive cp-client state"
  # The engine's tests drive the fake Dropbox to rotate a refresh token.
  [engine]="types crypto storage dropbox state engine"
  [transfer]="types crypto storage state engine transfer"
  [fs]="types crypto storage state engine fs"
  # The mount's tests start a WebDAV server for a disk whose fragments live there.
  [mount]="types crypto storage webdav state engine transfer fs winfsp shell mount"
  [winfsp]="types winfsp"
  [shell]="types shell"
  [webauthn]="webauthn"
  [app]="types crypto storage webdav s3 dropbox gdrive onedrive cp-client webauthn state engine fs mount winfsp shell desktop registry app"
  # The shell's tests start it with the real command dispatcher.
  [app-tests]="types crypto storage webdav s3 dropbox gdrive onedrive cp-client webauthn state engine fs mount winfsp shell desktop registry app commands"
  [commands]="types crypto storage webdav s3 dropbox gdrive onedrive cp-client webauthn state engine transfer fs mount winfsp shell desktop registry app commands"
  [desktop]="types desktop"
  [registry]="registry"
)

# The platform stand-ins live under platform/, the libraries at the top; a library's tests are
# checked with it unless they have a row of their own.
folder_of() {
  case $1 in
    winfsp) echo platform/winfsp ;;
    shell) echo platform/shell ;;
    webauthn) echo platform/webauthn ;;
    desktop) echo platform/desktop ;;
    registry) echo platform/registry ;;
    app) echo velmora-app/include velmora-app/src ;;
    app-tests) echo velmora-app/tests ;;
    *) echo "velmora-$1" ;;
  esac
}

status=0
for lib in "${!allowed[@]}"; do
  read -ra dirs <<<"$(folder_of "$lib")"
  while IFS=: read -r file line include; do
    [[ $include =~ \<velmora/([a-z0-9_-]+)/ ]] || continue
    used=${BASH_REMATCH[1]}
    if [[ " ${allowed[$lib]} " != *" $used "* ]]; then
      echo "$file:$line: $lib may not include <velmora/$used/...>" >&2
      status=1
    fi
  done < <(grep -rnE '#include <velmora/' "${dirs[@]}" 2>/dev/null || true)
done
exit $status
