-- wrk script: POST /api/generate-with-proof with a valid 64-hex proof; the
-- access token comes from the environment variable KVX_TOKEN.
wrk.method = "POST"
wrk.body = '{"proof":"' .. string.rep("ab", 32) .. '","mode":0,"wordCount":12}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Access-Token"] = os.getenv("KVX_TOKEN")

-- Count answers other than 200: a benchmark of refusals would be worthless.
local bad = 0
response = function(status, headers, body)
  if status ~= 200 then bad = bad + 1 end
end
done = function(summary, latency, requests)
  if bad > 0 then io.write(string.format("non-200 answers: %d\n", bad)) end
end
