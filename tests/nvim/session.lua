-- A Neovim session as a user has it with the set-up of docs/editors.md:
-- the Vim runtime files and the Neovim plugin on 'runtimepath', nothing else.
-- It opens a script with a planted error and waits for the server's
-- diagnostic, hovers a built-in, goes to the definition of a procedure from
-- its call, and checks the file type and the highlighting on the way.
-- Runs on Neovim 0.7 (Debian 12) and later; runSession.sh starts it.
--
-- Environment: TARVEX_SOURCE_DIR (the checkout), TARVEXLS (the server),
-- TARVEX_WORK (a scratch folder).
local source = assert(os.getenv('TARVEX_SOURCE_DIR'), 'TARVEX_SOURCE_DIR not set')
local work = assert(os.getenv('TARVEX_WORK'), 'TARVEX_WORK not set')
local failures = {}

local function check(ok, what)
  if not ok then
    table.insert(failures, what)
  end
  return ok
end

-- The (0-based) line and column of the first occurrence of text.
local function find(bufnr, text)
  for i, line in ipairs(vim.api.nvim_buf_get_lines(bufnr, 0, -1, false)) do
    local column = line:find(text, 1, true)
    if column then
      return i - 1, column - 1
    end
  end
  error('no line with ' .. text)
end

local function copy(from, to)
  local lines = vim.fn.readfile(from, 'b')
  vim.fn.writefile(lines, to, 'b')
end

local function diagnosticCode(d)
  if d.code then
    return d.code
  end
  -- 0.7 keeps the server's fields in user_data only.
  return d.user_data and d.user_data.lsp and d.user_data.lsp.code
end

local function floatingText()
  for _, win in ipairs(vim.api.nvim_list_wins()) do
    if vim.api.nvim_win_get_config(win).relative ~= '' then
      local lines = vim.api.nvim_buf_get_lines(vim.api.nvim_win_get_buf(win), 0, -1, false)
      return table.concat(lines, '\n')
    end
  end
  return nil
end

local function closeFloats()
  for _, win in ipairs(vim.api.nvim_list_wins()) do
    if vim.api.nvim_win_get_config(win).relative ~= '' then
      vim.api.nvim_win_close(win, true)
    end
  end
end

local function highlightAt(line, column)
  return vim.fn.synIDattr(vim.fn.synID(line + 1, column + 1, 1), 'name')
end

local function run()
  local script = work .. '/planted.bas'
  copy(source .. '/tests/nvim/planted.bas', script)
  vim.cmd('edit ' .. vim.fn.fnameescape(script))
  local bufnr = vim.api.nvim_get_current_buf()

  -- The file type, although the editor's own detection claims .bas.
  check(vim.bo.filetype == 'tarvex', 'file type of planted.bas: ' .. vim.bo.filetype)
  check(vim.bo.commentstring == '! %s', 'comment string: ' .. vim.bo.commentstring)

  -- The highlighting of the generated syntax file.
  local expected = {
    { '#Tarvex 2', 0, 'tarvexHeader' },
    { '! The Neovim', 0, 'tarvexComment' },
    { 'procedure show_result', 0, 'tarvexRoutine' },
    { 'show_result code', 0, 'tarvexRoutineName' },
    { 'led_on', 0, 'tarvexProcedure' },
    { 'color_green', 0, 'tarvexConstant' },
    { 'endif', 0, 'tarvexControl' },
    { 'mod 2', 0, 'tarvexWordOperator' },
    { 'mod 2', 4, 'tarvexNumber' },
    { 'loop until', 5, 'tarvexControl' },
    { '"closed"', 1, 'tarvexComment' },
  }
  for _, case in ipairs(expected) do
    local line, column = find(bufnr, case[1])
    local got = highlightAt(line, column + case[2])
    check(got == case[3], ('highlight of %q: %s, want %s'):format(case[1], got, case[3]))
  end

  -- The planted error, from the server.
  local gotDiagnostics = vim.wait(15000, function()
    return #vim.diagnostic.get(bufnr) > 0
  end, 50)
  if not check(gotDiagnostics, 'no diagnostics within 15 s (is tarvexls attached?)') then
    return
  end
  -- One server for the buffer, although the file type is set more than once
  -- while the file is read.
  local clients = (vim.lsp.get_clients or vim.lsp.get_active_clients)()
  check(#clients == 1, 'language server clients: ' .. #clients .. ', want 1')
  local diagnostics = vim.diagnostic.get(bufnr)
  check(#diagnostics == 1, 'diagnostics: ' .. #diagnostics .. ', want 1: ' .. vim.inspect(diagnostics))
  local d = diagnostics[1]
  local badLine = find(bufnr, '(board + 1')
  check(d.lnum == badLine, ('diagnostic on line %d, want %d'):format(d.lnum, badLine))
  check(d.severity == vim.diagnostic.severity.ERROR, 'diagnostic severity ' .. tostring(d.severity))
  check(diagnosticCode(d) == 'E19', 'diagnostic code ' .. tostring(diagnosticCode(d)))
  check(d.source == 'tarvexcheck', 'diagnostic source ' .. tostring(d.source))

  -- Hover a built-in: its reference text in the floating window, as K shows it.
  local line, column = find(bufnr, 'delay 100')
  vim.api.nvim_win_set_cursor(0, { line + 1, column + 1 })
  vim.lsp.buf.hover()
  local hovered = vim.wait(10000, function()
    return floatingText() ~= nil
  end, 50)
  if check(hovered, 'no hover window within 10 s') then
    local text = floatingText()
    check(text:find('delay', 1, true) ~= nil and text:find('built-in procedure', 1, true) ~= nil,
      'hover text: ' .. text)
  end
  closeFloats()

  -- Go to definition: from the call to the line of the procedure.
  line, column = find(bufnr, 'show_result board')
  local definitionLine = find(bufnr, 'procedure show_result')
  vim.api.nvim_win_set_cursor(0, { line + 1, column + 2 })
  vim.lsp.buf.definition()
  local jumped = vim.wait(10000, function()
    return vim.api.nvim_win_get_cursor(0)[1] == definitionLine + 1
  end, 50)
  check(jumped, ('definition: cursor on line %d, want %d'):format(vim.api.nvim_win_get_cursor(0)[1],
    definitionLine + 1))

  -- Fixing the error clears the diagnostic.
  line = find(bufnr, '(board + 1')
  vim.api.nvim_buf_set_lines(bufnr, line, line + 1, false, { '  board = board + 1' })
  local cleared = vim.wait(15000, function()
    return #vim.diagnostic.get(bufnr) == 0
  end, 50)
  check(cleared, 'the diagnostic stays after the fix')

  -- A file of another name is a script when its first line is the header.
  local other = work .. '/named.txt'
  vim.fn.writefile({ '#Tarvex 2, v07', 'print "x"' }, other)
  vim.cmd('edit ' .. vim.fn.fnameescape(other))
  check(vim.bo.filetype == 'tarvex', 'file type of a .txt file with the header: ' .. vim.bo.filetype)
end

local ok, err = pcall(run)
if not ok then
  table.insert(failures, 'error: ' .. tostring(err))
end
local version = vim.version()
local name = ('Neovim %d.%d.%d'):format(version.major, version.minor, version.patch)
if #failures == 0 then
  io.stdout:write(name .. ': file type, highlighting, diagnostics, hover, definition: all as expected\n')
  vim.cmd('qall!')
else
  io.stdout:write(name .. ':\n  ' .. table.concat(failures, '\n  ') .. '\n')
  vim.cmd('cquit! 1')
end
