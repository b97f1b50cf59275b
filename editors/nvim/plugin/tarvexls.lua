-- Starts the tarvexls language server for Tarvex scripts in Neovim 0.7 and
-- later, with the built-in client only (no plugin manager, no lspconfig).
--
-- The file type 'tarvex' comes from the Vim runtime files (editors/vim,
-- installed as /usr/share/tarvexc/vim): add both folders to 'runtimepath' in
-- init.lua, or copy this file to ~/.config/nvim/plugin/ (docs/editors.md):
--
--   vim.opt.runtimepath:append('/usr/share/tarvexc/vim')
--   vim.opt.runtimepath:append('/usr/share/tarvexc/nvim')
--
-- Set before it loads (in init.lua):
--   vim.g.tarvexls_cmd = { '/path/to/tarvexls' }  -- default { 'tarvexls' }
--   vim.g.tarvexls_keymaps = false                -- no K / gd mappings
if vim.g.loaded_tarvexls then
  return
end
vim.g.loaded_tarvexls = true

-- The folder that holds .git above the script (a checkout), else the
-- script's own folder. vim.fs does not exist before 0.8; finddir and findfile
-- search upwards with ';' on every version (.git is a file in a worktree).
local function rootOf(bufnr)
  local name = vim.api.nvim_buf_get_name(bufnr)
  local dir = name ~= '' and vim.fn.fnamemodify(name, ':p:h') or vim.fn.getcwd()
  local git = vim.fn.finddir('.git', dir .. ';')
  if git == '' then
    git = vim.fn.findfile('.git', dir .. ';')
  end
  if git == '' then
    return dir
  end
  local full = vim.fn.fnamemodify(git, ':p'):gsub('[/\\]$', '')
  return vim.fn.fnamemodify(full, ':h')
end

-- What the newer versions do by themselves: completion with <C-x><C-o>,
-- hover on K and go to definition on gd, unless the user maps them.
local function onAttach(_, bufnr)
  vim.bo[bufnr].omnifunc = 'v:lua.vim.lsp.omnifunc'
  if vim.g.tarvexls_keymaps == false then
    return
  end
  local maps = { K = vim.lsp.buf.hover, gd = vim.lsp.buf.definition }
  for lhs, action in pairs(maps) do
    if vim.fn.maparg(lhs, 'n') == '' then
      vim.keymap.set('n', lhs, action, { buffer = bufnr, desc = 'tarvexls' })
    end
  end
end

local clientOfRoot = {} -- 0.7: one client per root, reused by later buffers
local warned = false

local function start(bufnr)
  local cmd = vim.g.tarvexls_cmd or { 'tarvexls' }
  if vim.fn.executable(cmd[1]) == 0 then
    if not warned then
      warned = true
      vim.notify('tarvexls: ' .. cmd[1] .. ' is not an executable program; put tarvexls on PATH or set '
        .. 'vim.g.tarvexls_cmd', vim.log.levels.WARN)
    end
    return
  end
  local config = { name = 'tarvexls', cmd = cmd, root_dir = rootOf(bufnr), on_attach = onAttach }
  if vim.lsp.start then
    -- 0.8 and later: attaches to a running client of the same name and root.
    vim.lsp.start(config, { bufnr = bufnr })
    return
  end
  -- get_client_by_id also finds a client that is still starting (the file
  -- type can be set twice while a file is read).
  local id = clientOfRoot[config.root_dir]
  local client = id and vim.lsp.get_client_by_id(id)
  if client == nil or client.is_stopped() then
    id = vim.lsp.start_client(config)
    clientOfRoot[config.root_dir] = id
  end
  if id ~= nil then
    vim.lsp.buf_attach_client(bufnr, id)
  end
end

vim.api.nvim_create_autocmd('FileType', {
  pattern = 'tarvex',
  group = vim.api.nvim_create_augroup('tarvexls', { clear = true }),
  callback = function(args)
    start(args.buf)
  end,
})
