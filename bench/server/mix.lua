-- The game's request mix for wrk: per round a subject, an upload, two creations
-- to guess, two guesses and both statistics panels, as players move through the screens.
-- Needs logged-in accounts "bench player 1" ... "bench player N" (run-bench.sh creates them and
-- seeds creations); each request acts for one of them, picked at random.

local players = tonumber(os.getenv("KALMORA_PLAYERS") or "1")
local seeded = tonumber(os.getenv("KALMORA_SEEDED") or "100")

local function triData()
  -- Some 90 triangles written the way the client writes them, form-encoded.
  local parts = { "%5B1" }
  for i = 1, 92 do
    local t = {}
    for k = 1, 6 do t[k] = string.format("%.20g", math.random(8, 632) / 640) end
    parts[#parts + 1] = string.format("%%2C%%20%%5B%s%%2C%%20%s%%2C%%20%s%%2C%%20%s%%2C%%20%s%%2C%%20%s%%2C%%20%d%%2C%%20%d%%2C%%20%d%%5D",
      t[1], t[2], t[3], t[4], t[5], t[6], math.random(0, 255), math.random(0, 255), math.random(0, 255))
  end
  parts[#parts + 1] = "%5D"
  return table.concat(parts)
end

local headers = { ["Content-Type"] = "application/x-www-form-urlencoded" }
local data = nil
local step = 0
-- KALMORA_ONLY names one kind of request to send alone, to see what each costs: its steps of the round.
-- run-bench.sh refuses other names first: wrk only prints a script's error and goes on.
local onlyName = os.getenv("KALMORA_ONLY")
local only = ({ subject = { 1 }, upload = { 2 }, pick = { 3 }, guess = { 4 }, stats = { 7, 8 } })[onlyName or ""]
if onlyName and not only then error("KALMORA_ONLY is subject, upload, pick, guess or stats") end
local turn = 0

function init(args)
  math.randomseed(os.time() + math.random(1, 100000))
  data = triData()
end

function request()
  step = step % 8 + 1
  if only then
    turn = turn % #only + 1
    step = only[turn]
  end
  local user = "bench%20player%20" .. math.random(1, players)
  if step == 1 then
    return wrk.format("POST", "/Kalmora/GetSubject.php", headers, "")
  elseif step == 2 then
    return wrk.format("POST", "/Kalmora/UploadTri.php", headers,
      "username=" .. user .. "&answer=" .. math.random(1, 200) .. "&data=" .. data)
  elseif step == 3 or step == 5 then
    return wrk.format("POST", "/Kalmora/GetSomethingToGuess.php", headers, "")
  elseif step == 4 or step == 6 then
    local answer = (math.random(1, 4) == 1) and "apple" or "guess"
    return wrk.format("POST", "/Kalmora/TakeAGuess.php", headers,
      "username=" .. user .. "&answer=" .. answer .. "&tri=" .. math.random(1, seeded) ..
      "&timespent=" .. math.random(1, 60) .. "&hints=0&tries=" .. math.random(0, 3))
  elseif step == 7 then
    return wrk.format("POST", "/Kalmora/GetTriStats.php", headers, "username=" .. user)
  else
    return wrk.format("POST", "/Kalmora/GetGuessStats.php", headers, "username=" .. user)
  end
end

local failures = 0
function response(status, headers, body)
  if status ~= 200 or string.sub(body, 1, 6) ~= "succes" then
    failures = failures + 1
    if failures <= 3 then io.stderr:write("unexpected answer: " .. status .. " " .. string.sub(body, 1, 80) .. "\n") end
  end
end
