-- Log-ins alone: every request hashes with Argon2id, slow on purpose.
local headers = { ["Content-Type"] = "application/x-www-form-urlencoded" }
local password = os.getenv("KALMORA_BENCH_PASSWORD") or ""

function request()
  return wrk.format("POST", "/Kalmora/LogIn.php", headers,
    "username=bench%20player%201&password=" .. password .. "&deviceid=0123456789abcdef0123456789abcdef")
end

local failures = 0
function response(status, headers, body)
  if body ~= "succes" then
    failures = failures + 1
    if failures <= 3 then io.stderr:write("unexpected answer: " .. status .. " " .. string.sub(body, 1, 80) .. "\n") end
  end
end
