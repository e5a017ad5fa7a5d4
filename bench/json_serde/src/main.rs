// Reads the file bench/json_bench.cpp wrote (an array of findings) into typed
// records with serde_json, the same records our typed read fills: seven texts,
// an optional text, an unsigned size, a score and a list of tags, and the
// detection time read from its RFC 3339 text into seconds and nanoseconds.
// Prints one line per round: the nanoseconds of the read (the list dropped
// inside the timing, as the benchmark's loop does) and the records read.
//
//   json_serde_read FILE ROUNDS
use serde_derive::Deserialize;
use std::time::Instant;

#[allow(dead_code)]
struct DateTime {
    seconds: i64,
    nanos: u32,
}

fn digits(b: &[u8]) -> Option<u32> {
    let mut n = 0u32;
    for &c in b {
        if !c.is_ascii_digit() {
            return None;
        }
        n = n * 10 + u32::from(c - b'0');
    }
    Some(n)
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
fn days_from_civil(y: i64, m: i64, d: i64) -> i64 {
    let y = if m <= 2 { y - 1 } else { y };
    let era = if y >= 0 { y } else { y - 399 } / 400;
    let yoe = y - era * 400;
    let mp = (m + 9) % 12;
    let doy = (153 * mp + 2) / 5 + d - 1;
    let doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    era * 146097 + doe - 719468
}

// RFC 3339: date, "T", time, an optional fraction, then "Z" or an offset.
fn parse_rfc3339(s: &str) -> Option<DateTime> {
    let b = s.as_bytes();
    if b.len() < 20 || b[4] != b'-' || b[7] != b'-' || !matches!(b[10], b'T' | b't' | b' ')
        || b[13] != b':' || b[16] != b':'
    {
        return None;
    }
    let (year, month, day) = (digits(&b[0..4])?, digits(&b[5..7])?, digits(&b[8..10])?);
    let (hour, minute, second) = (digits(&b[11..13])?, digits(&b[14..16])?, digits(&b[17..19])?);
    if !(1..=12).contains(&month) || !(1..=31).contains(&day) || hour > 23 || minute > 59 || second > 60 {
        return None;
    }
    let mut at = 19;
    let mut nanos = 0u32;
    if b[at] == b'.' {
        at += 1;
        let start = at;
        while at < b.len() && b[at].is_ascii_digit() {
            if at - start < 9 {
                nanos = nanos * 10 + u32::from(b[at] - b'0');
            }
            at += 1;
        }
        if at == start {
            return None;
        }
        for _ in (at - start)..9 {
            nanos *= 10;
        }
    }
    let offset: i64 = match b.get(at)? {
        b'Z' | b'z' if at + 1 == b.len() => 0,
        sign @ (b'+' | b'-') if at + 6 == b.len() && b[at + 3] == b':' => {
            let (h, m) = (digits(&b[at + 1..at + 3])?, digits(&b[at + 4..at + 6])?);
            let o = i64::from(h * 3600 + m * 60);
            if *sign == b'-' { -o } else { o }
        }
        _ => return None,
    };
    let days = days_from_civil(i64::from(year), i64::from(month), i64::from(day));
    let seconds = days * 86400 + i64::from(hour * 3600 + minute * 60 + second) - offset;
    Some(DateTime { seconds, nanos })
}

impl<'de> serde::Deserialize<'de> for DateTime {
    fn deserialize<D: serde::Deserializer<'de>>(d: D) -> Result<Self, D::Error> {
        struct Visit;
        impl<'de> serde::de::Visitor<'de> for Visit {
            type Value = DateTime;
            fn expecting(&self, f: &mut std::fmt::Formatter) -> std::fmt::Result {
                f.write_str("a formatted date and time string")
            }
            fn visit_str<E: serde::de::Error>(self, s: &str) -> Result<DateTime, E> {
                parse_rfc3339(s).ok_or_else(|| E::custom("input is not a date and time"))
            }
        }
        d.deserialize_str(Visit)
    }
}

#[allow(dead_code)]
#[derive(Deserialize)]
struct Finding {
    id: String,
    name: String,
    path: String,
    severity: String,
    threat_type: String,
    detected_at: DateTime,
    action: Option<String>,
    size: u64,
    score: f64,
    #[serde(default)]
    tags: Vec<String>,
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() != 3 {
        eprintln!("usage: json_serde_read FILE ROUNDS");
        std::process::exit(2);
    }
    let text = std::fs::read_to_string(&args[1]).expect("the file reads");
    let rounds: usize = args[2].parse().expect("a number of rounds");
    for _ in 0..rounds {
        let start = Instant::now();
        let list: Vec<Finding> = serde_json::from_str(&text).expect("the file parses");
        let n = list.len();
        drop(list);
        println!("{} {}", start.elapsed().as_nanos(), n);
    }
}
