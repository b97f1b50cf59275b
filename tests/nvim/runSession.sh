#!/bin/sh
# Drives Neovim headless through tests/nvim/session.lua with the set-up of
# docs/editors.md: the folders editors/vim and editors/nvim on 'runtimepath'
# and the language server given by its path.
#   runSession.sh SOURCE_DIR TARVEXLS
# Exit status 0 when every check passes, 1 when one fails, 77 (CTest's skip)
# when nvim is not installed.
source_dir=$1
tarvexls=$2
if ! command -v nvim >/dev/null 2>&1; then
    echo "SKIPPED: nvim is not installed (Debian: apt-get install neovim; .ci/run installs it)"
    exit 77
fi
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
# Nothing of the user's own configuration, plugins or history.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" \
       XDG_CACHE_HOME="$work/cache" TARVEX_SOURCE_DIR="$source_dir" TARVEX_WORK="$work"
cat > "$work/init.lua" <<INIT
vim.opt.runtimepath:append('$source_dir/editors/vim')
vim.opt.runtimepath:append('$source_dir/editors/nvim')
vim.g.tarvexls_cmd = { '$tarvexls' }
INIT
nvim --headless -n -i NONE -u "$work/init.lua" -c "luafile $source_dir/tests/nvim/session.lua"
