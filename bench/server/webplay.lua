-- A player guessing in the browser, for wrk: a creation's guess page, a wrong guess on it, its picture.
-- run-bench.sh logs the player in and hands over the session cookie and the form token; creations 1 to
-- KALMORA_SEEDED exist and are not this player's.

local seeded = tonumber(os.getenv("KALMORA_SEEDED") or "100")
local cookie = os.getenv("KALMORA_WEB_COOKIE")
local token = os.getenv("KALMORA_WEB_TOKEN")
local step = 0
local creation = 1

function init(args)
  math.randomseed(os.time() + math.random(1, 100000))
end

function request()
  step = step % 3 + 1
  if step == 1 then
    creation = math.random(1, seeded)
    return wrk.format("GET", "/guess/" .. creation, { ["Cookie"] = cookie })
  elseif step == 2 then
    return wrk.format("POST", "/guess/" .. creation,
                      { ["Cookie"] = cookie, ["Content-Type"] = "application/x-www-form-urlencoded" },
                      "token=" .. token .. "&action=guess&answer=zeppelin")
  else
    return wrk.format("GET", "/guess/" .. creation .. ".png", { ["Cookie"] = cookie })
  end
end

local failures = 0
function response(status, headers, body)
  if status ~= 200 then
    failures = failures + 1
    if failures <= 3 then io.stderr:write("unexpected answer: " .. status .. "\n") end
  end
end
