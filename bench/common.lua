-- Shared by the wrk scripts: every connection walks through its own slice of the benchmark's
-- workers, so that each registration is a new one (never a refused duplicate).
local M = {}

M.account = os.getenv("CHECADOR_ACCOUNT")
M.workers = tonumber(os.getenv("CHECADOR_WORKERS") or "50000")

local threads = {}
local counter = 0

function M.setup(thread)
   thread:set("slot", #threads)
   thread:set("slots", tonumber(os.getenv("CHECADOR_WRK_THREADS") or "2"))
   table.insert(threads, thread)
end

function M.next_index()
   local i = slot + slots * counter
   counter = counter + 1
   -- Each worker registers an entry, then (after all others) an exit.
   local kind = "1"
   if i >= M.workers then
      kind = "2"
   end
   return i % M.workers, kind
end

function M.urlencode(text)
   return (text:gsub("[^%w%-%._~]", function(c) return string.format("%%%02X", string.byte(c)) end))
end

-- Counts replies that are not the expected success, per thread.
function M.check_reply(prefix)
   return function(status, headers, body)
      if body:sub(1, #prefix) ~= prefix then
         bad = (bad or 0) + 1
         if (bad or 0) <= 3 then
            io.stderr:write("unexpected reply: " .. status .. " " .. body:sub(1, 120) .. "\n")
         end
      end
   end
end

function M.done(summary, latency, requests)
   local bad = 0
   for _, thread in ipairs(threads) do
      bad = bad + (thread:get("bad") or 0)
   end
   local seconds = summary.duration / 1e6
   io.write(string.format("RESULT requests=%d rps=%.0f p50_ms=%.2f p99_ms=%.2f errors=%d unexpected=%d\n",
      summary.requests, summary.requests / seconds, latency:percentile(50) / 1000, latency:percentile(99) / 1000,
      summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.status + summary.errors.timeout,
      bad))
end

return M
