-- Writes the Vim highlight group of every byte of every line of the files
-- that TARVEX_DUMP_IN lists (a JSON array of paths) to TARVEX_DUMP_OUT, as
-- JSON: [{ file, filetype, groups = [[group of byte 1, ...] per line] }].
-- The comparison with the TextMate grammar (editors/vscode/test/vimSyntax.test.js)
-- starts it with the Vim runtime files on 'runtimepath'.
local files = vim.fn.json_decode(table.concat(vim.fn.readfile(os.getenv('TARVEX_DUMP_IN')), '\n'))
local out = {}
for _, file in ipairs(files) do
  vim.cmd('edit ' .. vim.fn.fnameescape(file))
  local groups = {}
  for l = 1, vim.fn.line('$') do
    local row = {}
    for c = 1, #vim.fn.getline(l) do
      row[c] = vim.fn.synIDattr(vim.fn.synID(l, c, 1), 'name')
    end
    groups[l] = row
  end
  out[#out + 1] = { file = file, filetype = vim.bo.filetype, groups = groups }
  vim.cmd('bwipeout!')
end
vim.fn.writefile({ vim.fn.json_encode(out) }, os.getenv('TARVEX_DUMP_OUT'))
vim.cmd('qall!')
