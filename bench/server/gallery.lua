-- The public web pages for wrk, as visitors browse them: the gallery, its second page, a creation's
-- page and its two pictures, the leaderboards. Creations 1 to KALMORA_SEEDED must be shown
-- (run-bench.sh seeds them and shows every creation).

local seeded = tonumber(os.getenv("KALMORA_SEEDED") or "100")
local step = 0

function init(args)
  math.randomseed(os.time() + math.random(1, 100000))
end

function request()
  step = step % 6 + 1
  local creation = math.random(1, seeded)
  if step == 1 then return wrk.format("GET", "/")
  elseif step == 2 then return wrk.format("GET", "/?page=2")
  elseif step == 3 then return wrk.format("GET", "/creation/" .. creation)
  elseif step == 4 then return wrk.format("GET", "/creation/" .. creation .. ".png")
  elseif step == 5 then return wrk.format("GET", "/creation/" .. creation .. ".svg")
  else return wrk.format("GET", "/players") end
end

local failures = 0
function response(status, headers, body)
  if status ~= 200 then
    failures = failures + 1
    if failures <= 3 then io.stderr:write("unexpected answer: " .. status .. "\n") end
  end
end
