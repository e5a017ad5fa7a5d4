#include "engine/web_protection/lookalike.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_set>

#include "engine/web_protection/names.h"

namespace app_lib::web_protection::lookalike {

namespace lookalike_detail {

constexpr std::string_view kKeys0[] = {"sbi", "onlinesbi", "statebank", "statebankofindia", "yonosbi", "yono", "sbicard", "sbionline"};
constexpr std::string_view kDomains0[] = {"sbi.co.in", "onlinesbi.sbi", "onlinesbi.com", "sbicard.com", "yonosbi.com", "sbi.bank.in", "sbilife.co.in", "sbimf.com", "sbigeneral.in", "sbisecurities.in"};
constexpr std::string_view kKeys1[] = {"hdfc", "hdfcbank", "payzapp"};
constexpr std::string_view kDomains1[] = {"hdfcbank.com", "hdfc.com", "hdfcbank.net", "hdfclife.com", "hdfcergo.com", "hdfcfund.com", "hdfcsec.com", "payzapp.in", "hdfcbank.in", "hdfc.bank.in"};
constexpr std::string_view kKeys2[] = {"icici", "icicibank"};
constexpr std::string_view kDomains2[] = {"icicibank.com", "icici.bank.in", "icicidirect.com", "iciciprulife.com", "icicilombard.com", "icicibank.co.in", "icicisecurities.com", "icicipruamc.com"};
constexpr std::string_view kKeys3[] = {"axisbank"};
constexpr std::string_view kDomains3[] = {"axisbank.com", "axisbank.co.in", "axis.bank.in", "axisdirect.in", "axismf.com"};
constexpr std::string_view kKeys4[] = {"kotak", "kotakbank", "kotakmahindra", "kotak811"};
constexpr std::string_view kDomains4[] = {"kotak.com", "kotakbank.com", "kotak811.com", "kotaksecurities.com", "kotakmf.com", "kotak.bank.in"};
constexpr std::string_view kKeys5[] = {"pnb", "pnbindia", "netpnb", "punjabnationalbank"};
constexpr std::string_view kDomains5[] = {"pnbindia.in", "netpnb.com", "pnb.co.in", "pnb.bank.in", "pnbhousing.com"};
constexpr std::string_view kKeys6[] = {"bankofbaroda", "bobibanking", "bobworld", "barodabank"};
constexpr std::string_view kDomains6[] = {"bankofbaroda.in", "bankofbaroda.com", "bobibanking.com", "bobworld.in", "bankofbaroda.bank.in"};
constexpr std::string_view kKeys7[] = {"canarabank", "canara"};
constexpr std::string_view kDomains7[] = {"canarabank.com", "canarabank.in", "canarabank.bank.in", "canararobeco.com"};
constexpr std::string_view kKeys8[] = {"unionbank", "unionbankofindia"};
constexpr std::string_view kDomains8[] = {"unionbankofindia.co.in", "unionbankonline.co.in"};
constexpr std::string_view kKeys9[] = {"bankofindia"};
constexpr std::string_view kDomains9[] = {"bankofindia.co.in", "bankofindia.com"};
constexpr std::string_view kKeys10[] = {"centralbankofindia"};
constexpr std::string_view kDomains10[] = {"centralbankofindia.co.in"};
constexpr std::string_view kKeys11[] = {"indianbank"};
constexpr std::string_view kDomains11[] = {"indianbank.in", "indianbank.net.in"};
constexpr std::string_view kKeys12[] = {"iob", "iobnet", "indianoverseasbank"};
constexpr std::string_view kDomains12[] = {"iob.in", "iobnet.co.in"};
constexpr std::string_view kKeys13[] = {"ucobank"};
constexpr std::string_view kDomains13[] = {"ucobank.com", "ucoebanking.com"};
constexpr std::string_view kKeys14[] = {"idbi", "idbibank"};
constexpr std::string_view kDomains14[] = {"idbibank.in", "idbi.com", "idbibank.com"};
constexpr std::string_view kKeys15[] = {"indusind", "indusindbank"};
constexpr std::string_view kDomains15[] = {"indusind.com", "indusindbank.com"};
constexpr std::string_view kKeys16[] = {"yesbank"};
constexpr std::string_view kDomains16[] = {"yesbank.in", "yesbank.com"};
constexpr std::string_view kKeys17[] = {"idfc", "idfcfirst", "idfcfirstbank", "idfcbank"};
constexpr std::string_view kDomains17[] = {"idfcfirstbank.com", "idfcfirst.bank.in"};
constexpr std::string_view kKeys18[] = {"federalbank"};
constexpr std::string_view kDomains18[] = {"federalbank.co.in"};
constexpr std::string_view kKeys19[] = {"rblbank"};
constexpr std::string_view kDomains19[] = {"rblbank.com"};
constexpr std::string_view kKeys20[] = {"bandhanbank"};
constexpr std::string_view kDomains20[] = {"bandhan.bank.in", "bandhanbank.com"};
constexpr std::string_view kKeys21[] = {"aubank"};
constexpr std::string_view kDomains21[] = {"aubank.in"};
constexpr std::string_view kKeys22[] = {"southindianbank"};
constexpr std::string_view kDomains22[] = {"southindianbank.com"};
constexpr std::string_view kKeys23[] = {"karnatakabank"};
constexpr std::string_view kDomains23[] = {"karnatakabank.com"};
constexpr std::string_view kKeys24[] = {"kvb", "kvbbank", "karurvysya"};
constexpr std::string_view kDomains24[] = {"kvb.co.in"};
constexpr std::string_view kKeys25[] = {"cityunionbank"};
constexpr std::string_view kDomains25[] = {"cityunionbank.com"};
constexpr std::string_view kKeys26[] = {"tmbnet", "tamilnadmercantile"};
constexpr std::string_view kDomains26[] = {"tmb.in", "tmbnet.in"};
constexpr std::string_view kKeys27[] = {"equitasbank"};
constexpr std::string_view kDomains27[] = {"equitasbank.com"};
constexpr std::string_view kKeys28[] = {"ujjivan"};
constexpr std::string_view kDomains28[] = {"ujjivansfb.in"};
constexpr std::string_view kKeys29[] = {"ippb", "ippbonline"};
constexpr std::string_view kDomains29[] = {"ippbonline.com", "ippbonline.in"};
constexpr std::string_view kKeys30[] = {"hsbc"};
constexpr std::string_view kDomains30[] = {"hsbc.co.in", "hsbc.com", "hsbc.co.uk", "hsbc.net"};
constexpr std::string_view kKeys31[] = {"standardchartered"};
constexpr std::string_view kDomains31[] = {"sc.com", "standardchartered.co.in"};
constexpr std::string_view kKeys32[] = {"rbi", "reservebank", "reservebankofindia"};
constexpr std::string_view kDomains32[] = {"rbi.org.in"};
constexpr std::string_view kKeys33[] = {"lic", "licindia"};
constexpr std::string_view kDomains33[] = {"licindia.in", "licindia.com", "licmf.com", "lichousing.com"};
constexpr std::string_view kKeys34[] = {"upi", "npci", "bhim", "bhimupi"};
constexpr std::string_view kDomains34[] = {"npci.org.in", "bhimupi.org.in"};
constexpr std::string_view kKeys35[] = {"rupay"};
constexpr std::string_view kDomains35[] = {"rupay.co.in", "npci.org.in"};
constexpr std::string_view kKeys36[] = {"phonepe"};
constexpr std::string_view kDomains36[] = {"phonepe.com"};
constexpr std::string_view kKeys37[] = {"paytm"};
constexpr std::string_view kDomains37[] = {"paytm.com", "paytm.in", "paytmbank.com", "paytmmall.com", "paytmmoney.com", "paytm.me", "paytminsurance.co.in"};
constexpr std::string_view kKeys38[] = {"gpay", "googlepay"};
constexpr std::string_view kDomains38[] = {"google.com", "google.co.in", "pay.google.com", "goo.gl"};
constexpr std::string_view kKeys39[] = {"amazon", "amazonpay"};
constexpr std::string_view kDomains39[] = {"amazon.in", "amazon.com", "amazon.co.uk", "amazon.de", "amazonaws.com", "amazonpay.in", "primevideo.com", "amazon.jobs", "media-amazon.com", "amazon.ae", "amazon.sg"};
constexpr std::string_view kKeys40[] = {"mobikwik"};
constexpr std::string_view kDomains40[] = {"mobikwik.com"};
constexpr std::string_view kKeys41[] = {"freecharge"};
constexpr std::string_view kDomains41[] = {"freecharge.in", "freecharge.com"};
constexpr std::string_view kKeys42[] = {"bharatpe"};
constexpr std::string_view kDomains42[] = {"bharatpe.com", "bharatpe.in"};
constexpr std::string_view kKeys43[] = {"razorpay"};
constexpr std::string_view kDomains43[] = {"razorpay.com", "razorpay.in", "rzp.io"};
constexpr std::string_view kKeys44[] = {"billdesk"};
constexpr std::string_view kDomains44[] = {"billdesk.com"};
constexpr std::string_view kKeys45[] = {"fastag"};
constexpr std::string_view kDomains45[] = {"npci.org.in", "ihmcl.co.in", "fastag.ihmcl.com"};
constexpr std::string_view kKeys46[] = {"uidai", "aadhaar", "aadhar", "aadhaarcard", "aadharcard", "myaadhaar", "maadhaar"};
constexpr std::string_view kKeys47[] = {"incometax", "incometaxindia", "itrefund", "itr", "efiling"};
constexpr std::string_view kKeys48[] = {"pancard", "nsdl", "utiitsl"};
constexpr std::string_view kDomains48[] = {"nsdl.co.in", "nsdl.com", "utiitsl.com", "protean-tinpan.com", "proteantech.in"};
constexpr std::string_view kKeys49[] = {"gst", "gstportal", "gstin"};
constexpr std::string_view kKeys50[] = {"epfo", "epf", "epfindia", "uan"};
constexpr std::string_view kKeys51[] = {"indiapost", "speedpost"};
constexpr std::string_view kKeys52[] = {"parivahan", "echallan", "challan", "vahan", "sarathi"};
constexpr std::string_view kKeys53[] = {"irctc"};
constexpr std::string_view kDomains53[] = {"irctc.co.in", "irctc.com", "irctctourism.com", "air.irctc.co.in"};
constexpr std::string_view kKeys54[] = {"passportindia", "passportseva"};
constexpr std::string_view kKeys55[] = {"digilocker"};
constexpr std::string_view kKeys56[] = {"umang"};
constexpr std::string_view kKeys57[] = {"pmkisan"};
constexpr std::string_view kKeys58[] = {"ayushman", "pmjay", "abha"};
constexpr std::string_view kKeys59[] = {"eshram"};
constexpr std::string_view kKeys60[] = {"cybercrime", "cybercell", "cbi", "trai"};
constexpr std::string_view kKeys61[] = {"bluedart"};
constexpr std::string_view kDomains61[] = {"bluedart.com"};
constexpr std::string_view kKeys62[] = {"dtdc"};
constexpr std::string_view kDomains62[] = {"dtdc.in", "dtdc.com"};
constexpr std::string_view kKeys63[] = {"delhivery"};
constexpr std::string_view kDomains63[] = {"delhivery.com"};
constexpr std::string_view kKeys64[] = {"fedex"};
constexpr std::string_view kDomains64[] = {"fedex.com"};
constexpr std::string_view kKeys65[] = {"dhl"};
constexpr std::string_view kDomains65[] = {"dhl.com", "dhl.co.in", "dhl.de"};
constexpr std::string_view kKeys66[] = {"ecomexpress"};
constexpr std::string_view kDomains66[] = {"ecomexpress.in"};
constexpr std::string_view kKeys67[] = {"xpressbees"};
constexpr std::string_view kDomains67[] = {"xpressbees.com"};
constexpr std::string_view kKeys68[] = {"ekart", "ekartlogistics"};
constexpr std::string_view kDomains68[] = {"ekartlogistics.com", "flipkart.com"};
constexpr std::string_view kKeys69[] = {"tneb", "tangedco", "tnebnet", "tnpdcl", "tnebltd"};
constexpr std::string_view kDomains69[] = {"tnebltd.gov.in", "tangedco.org", "tnebnet.org", "tnpdcl.org"};
constexpr std::string_view kKeys70[] = {"tgspdcl", "tsspdcl", "tgsouthernpower", "tssouthernpower"};
constexpr std::string_view kDomains70[] = {"tgsouthernpower.org", "tssouthernpower.com"};
constexpr std::string_view kKeys71[] = {"apspdcl"};
constexpr std::string_view kDomains71[] = {"apspdcl.in"};
constexpr std::string_view kKeys72[] = {"bescom"};
constexpr std::string_view kDomains72[] = {"bescom.co.in", "bescom.org"};
constexpr std::string_view kKeys73[] = {"msedcl", "mahadiscom", "mahavitaran"};
constexpr std::string_view kDomains73[] = {"mahadiscom.in"};
constexpr std::string_view kKeys74[] = {"tatapower"};
constexpr std::string_view kDomains74[] = {"tatapower.com", "tatapower-ddl.com"};
constexpr std::string_view kKeys75[] = {"adanielectricity"};
constexpr std::string_view kDomains75[] = {"adanielectricity.com"};
constexpr std::string_view kKeys76[] = {"bses", "bsesdelhi", "bsesrajdhani", "bsesyamuna"};
constexpr std::string_view kDomains76[] = {"bsesdelhi.com"};
constexpr std::string_view kKeys77[] = {"kseb"};
constexpr std::string_view kDomains77[] = {"kseb.in"};
constexpr std::string_view kKeys78[] = {"torrentpower"};
constexpr std::string_view kDomains78[] = {"torrentpower.com"};
constexpr std::string_view kKeys79[] = {"cesc"};
constexpr std::string_view kDomains79[] = {"cesc.co.in"};
constexpr std::string_view kKeys80[] = {"electricitybill", "ebbill", "powerbill"};
constexpr std::string_view kKeys81[] = {"airtel", "airtelbank"};
constexpr std::string_view kDomains81[] = {"airtel.in", "airtel.com", "airtelbank.com", "airtelxstream.in"};
constexpr std::string_view kKeys82[] = {"jio", "myjio", "jiofiber"};
constexpr std::string_view kDomains82[] = {"jio.com", "jiomart.com", "jiocinema.com", "jiosaavn.com", "ril.com", "reliancedigital.in", "jiofiber.com", "jiopay.in"};
constexpr std::string_view kKeys83[] = {"myvi", "vodafoneidea"};
constexpr std::string_view kDomains83[] = {"myvi.in", "vodafoneidea.com"};
constexpr std::string_view kKeys84[] = {"bsnl"};
constexpr std::string_view kDomains84[] = {"bsnl.co.in", "bsnl.in"};
constexpr std::string_view kKeys85[] = {"flipkart"};
constexpr std::string_view kDomains85[] = {"flipkart.com", "flipkart.net", "fkrt.it", "flipkartwholesale.com"};
constexpr std::string_view kKeys86[] = {"myntra"};
constexpr std::string_view kDomains86[] = {"myntra.com"};
constexpr std::string_view kKeys87[] = {"meesho"};
constexpr std::string_view kDomains87[] = {"meesho.com"};
constexpr std::string_view kKeys88[] = {"naukri"};
constexpr std::string_view kDomains88[] = {"naukri.com", "naukrigulf.com", "infoedge.in"};

const Brand kBrandTable[] = {
    {"State Bank of India", kKeys0, kDomains0, Category::Bank},
    {"HDFC Bank", kKeys1, kDomains1, Category::Bank},
    {"ICICI Bank", kKeys2, kDomains2, Category::Bank},
    {"Axis Bank", kKeys3, kDomains3, Category::Bank},
    {"Kotak Mahindra Bank", kKeys4, kDomains4, Category::Bank},
    {"Punjab National Bank", kKeys5, kDomains5, Category::Bank},
    {"Bank of Baroda", kKeys6, kDomains6, Category::Bank},
    {"Canara Bank", kKeys7, kDomains7, Category::Bank},
    {"Union Bank of India", kKeys8, kDomains8, Category::Bank},
    {"Bank of India", kKeys9, kDomains9, Category::Bank},
    {"Central Bank of India", kKeys10, kDomains10, Category::Bank},
    {"Indian Bank", kKeys11, kDomains11, Category::Bank},
    {"Indian Overseas Bank", kKeys12, kDomains12, Category::Bank},
    {"UCO Bank", kKeys13, kDomains13, Category::Bank},
    {"IDBI Bank", kKeys14, kDomains14, Category::Bank},
    {"IndusInd Bank", kKeys15, kDomains15, Category::Bank},
    {"Yes Bank", kKeys16, kDomains16, Category::Bank},
    {"IDFC FIRST Bank", kKeys17, kDomains17, Category::Bank},
    {"Federal Bank", kKeys18, kDomains18, Category::Bank},
    {"RBL Bank", kKeys19, kDomains19, Category::Bank},
    {"Bandhan Bank", kKeys20, kDomains20, Category::Bank},
    {"AU Small Finance Bank", kKeys21, kDomains21, Category::Bank},
    {"South Indian Bank", kKeys22, kDomains22, Category::Bank},
    {"Karnataka Bank", kKeys23, kDomains23, Category::Bank},
    {"Karur Vysya Bank", kKeys24, kDomains24, Category::Bank},
    {"City Union Bank", kKeys25, kDomains25, Category::Bank},
    {"Tamilnad Mercantile Bank", kKeys26, kDomains26, Category::Bank},
    {"Equitas Small Finance Bank", kKeys27, kDomains27, Category::Bank},
    {"Ujjivan Small Finance Bank", kKeys28, kDomains28, Category::Bank},
    {"India Post Payments Bank", kKeys29, kDomains29, Category::Bank},
    {"HSBC", kKeys30, kDomains30, Category::Bank},
    {"Standard Chartered", kKeys31, kDomains31, Category::Bank},
    {"Reserve Bank of India", kKeys32, kDomains32, Category::Bank},
    {"LIC", kKeys33, kDomains33, Category::Bank},
    {"UPI (NPCI)", kKeys34, kDomains34, Category::Payments},
    {"RuPay", kKeys35, kDomains35, Category::Payments},
    {"PhonePe", kKeys36, kDomains36, Category::Payments},
    {"Paytm", kKeys37, kDomains37, Category::Payments},
    {"Google Pay", kKeys38, kDomains38, Category::Payments},
    {"Amazon", kKeys39, kDomains39, Category::Shopping},
    {"MobiKwik", kKeys40, kDomains40, Category::Payments},
    {"Freecharge", kKeys41, kDomains41, Category::Payments},
    {"BharatPe", kKeys42, kDomains42, Category::Payments},
    {"Razorpay", kKeys43, kDomains43, Category::Payments},
    {"BillDesk", kKeys44, kDomains44, Category::Payments},
    {"FASTag", kKeys45, kDomains45, Category::Payments},
    {"Aadhaar (UIDAI)", kKeys46, std::span<const std::string_view>{}, Category::Government},
    {"Income Tax Department", kKeys47, std::span<const std::string_view>{}, Category::Government},
    {"PAN card", kKeys48, kDomains48, Category::Government},
    {"GST", kKeys49, std::span<const std::string_view>{}, Category::Government},
    {"EPFO", kKeys50, std::span<const std::string_view>{}, Category::Government},
    {"India Post", kKeys51, std::span<const std::string_view>{}, Category::Government},
    {"Parivahan (e-challan)", kKeys52, std::span<const std::string_view>{}, Category::Government},
    {"IRCTC", kKeys53, kDomains53, Category::Government},
    {"Passport Seva", kKeys54, std::span<const std::string_view>{}, Category::Government},
    {"DigiLocker", kKeys55, std::span<const std::string_view>{}, Category::Government},
    {"UMANG", kKeys56, std::span<const std::string_view>{}, Category::Government},
    {"PM-KISAN", kKeys57, std::span<const std::string_view>{}, Category::Government},
    {"Ayushman Bharat", kKeys58, std::span<const std::string_view>{}, Category::Government},
    {"e-Shram", kKeys59, std::span<const std::string_view>{}, Category::Government},
    {"Cyber Crime (police)", kKeys60, std::span<const std::string_view>{}, Category::Government},
    {"Blue Dart", kKeys61, kDomains61, Category::Courier},
    {"DTDC", kKeys62, kDomains62, Category::Courier},
    {"Delhivery", kKeys63, kDomains63, Category::Courier},
    {"FedEx", kKeys64, kDomains64, Category::Courier},
    {"DHL", kKeys65, kDomains65, Category::Courier},
    {"Ecom Express", kKeys66, kDomains66, Category::Courier},
    {"Xpressbees", kKeys67, kDomains67, Category::Courier},
    {"Ekart", kKeys68, kDomains68, Category::Courier},
    {"TNEB / TNPDCL", kKeys69, kDomains69, Category::Utility},
    {"TGSPDCL (TSSPDCL)", kKeys70, kDomains70, Category::Utility},
    {"APSPDCL", kKeys71, kDomains71, Category::Utility},
    {"BESCOM", kKeys72, kDomains72, Category::Utility},
    {"MSEDCL (Mahavitaran)", kKeys73, kDomains73, Category::Utility},
    {"Tata Power", kKeys74, kDomains74, Category::Utility},
    {"Adani Electricity", kKeys75, kDomains75, Category::Utility},
    {"BSES", kKeys76, kDomains76, Category::Utility},
    {"KSEB", kKeys77, kDomains77, Category::Utility},
    {"Torrent Power", kKeys78, kDomains78, Category::Utility},
    {"CESC", kKeys79, kDomains79, Category::Utility},
    {"Electricity bill", kKeys80, std::span<const std::string_view>{}, Category::Utility},
    {"Airtel", kKeys81, kDomains81, Category::Telecom},
    {"Jio", kKeys82, kDomains82, Category::Telecom},
    {"Vi (Vodafone Idea)", kKeys83, kDomains83, Category::Telecom},
    {"BSNL", kKeys84, kDomains84, Category::Telecom},
    {"Flipkart", kKeys85, kDomains85, Category::Shopping},
    {"Myntra", kKeys86, kDomains86, Category::Shopping},
    {"Meesho", kKeys87, kDomains87, Category::Shopping},
    {"Naukri", kKeys88, kDomains88, Category::Shopping},
};

constexpr std::array<std::string_view, 11> kOfficialSuffixes = {
    "gov.in", "nic.in", "bank.in", "fin.in", "mil.in", "ac.in", "edu.in", "res.in", "sbi", "gov", "mil"};

constexpr std::array<std::string_view, 82> kScamWords = {
    "kyc",         "ekyc",        "rekyc",      "update",      "updation",     "verify",     "verification",
    "validate",    "validation",  "login",      "signin",      "logon",        "auth",       "secure",
    "alert",       "block",       "blocked",    "suspend",     "suspended",    "deactivate", "deactivated",
    "reactivate",  "activate",    "activation", "unblock",     "unlock",       "otp",        "reward",
    "rewards",     "points",      "cashback",   "refund",      "refunds",      "claim",      "prize",
    "lottery",     "winner",      "gift",       "gifts",       "bonus",        "redeem",     "expire",
    "expired",     "expiry",      "penalty",    "unpaid",      "overdue",      "pending",    "helpdesk",
    "helpline",    "customercare", "care",      "support",     "netbanking",   "ibanking",   "onlinebanking",
    "emi",         "limit",       "upgrade",    "document",    "documents",    "link",       "linking",
    "track",       "tracking",    "parcel",     "redelivery",  "reschedule",   "customs",    "undelivered",
    "subsidy",     "yojana",      "parttime",   "earn",        "earning",      "task",       "tasks",
    "disconnect",  "disconnection", "aadhaar",  "aadhar",      "pancard"};

constexpr std::array<std::string_view, 13> kUtilityWords = {
    "bill",    "bills",    "billing",  "pay",      "paybill",   "paynow",      "payment",
    "payments", "quickpay", "ebbill",  "reconnect", "reconnection", "powercut"};

constexpr std::array<std::string_view, 57> kRiskyTlds = {
    "xyz",   "top",    "shop",    "online", "site",   "live",     "click", "link",    "buzz",   "icu",
    "cfd",   "sbs",    "rest",    "bond",   "cyou",   "monster",  "quest", "lol",     "mom",    "beauty",
    "hair",  "makeup", "skin",    "autos",  "boats",  "yachts",   "motorcycles", "homes", "lat", "best",
    "fit",   "work",   "ltd",     "vip",    "win",    "bid",      "loan",  "men",     "review", "stream",
    "download", "racing", "date", "faith",  "cricket", "science", "party", "trade",   "webcam", "accountant",
    "gdn",   "tk",     "ml",      "ga",     "cf",     "gq",       "pw"};

constexpr std::array<std::string_view, 24> kRegistrySuffixes = {
    "co.in",  "ac.in",  "co.uk",  "co.za",  "co.id",  "firm.in", "bank.in", "net.in",
    "org.in", "gen.in", "ind.in", "edu.in", "res.in", "gov.in",  "nic.in",  "mil.in",
    "fin.in", "org.uk", "com.au", "com.br", "com.sg", "com.my",  "com.pk",  "com.bd"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

// A table's words as a set, for the tests asked of every piece of a name.
template <std::size_t N>
std::unordered_set<std::string_view> set_of(const std::array<std::string_view, N>& table) {
  return {table.begin(), table.end()};
}

bool scam(std::string_view w) {
  static const auto words = set_of(kScamWords);
  return words.contains(w);
}
bool scam_or_utility(std::string_view w) {
  static const auto utility = set_of(kUtilityWords);
  return scam(w) || utility.contains(w);
}

template <class Word>
bool two_words(std::string_view t, Word&& word) {
  for (std::size_t cut = 1; cut < t.size(); ++cut) {
    if (word(t.substr(0, cut)) && word(t.substr(cut))) return true;
  }
  return false;
}

std::vector<std::string> split_any(std::string_view s, std::string_view seps, bool keep_empty) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find_first_of(seps, start);
    const std::string_view piece = s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (keep_empty || !piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::vector<std::string> tokens_of(std::string_view host) { return split_any(host, ".-_", false); }

bool is_key(const Brand& brand, std::string_view w) {
  return std::find(brand.keys.begin(), brand.keys.end(), w) != brand.keys.end();
}

// Whether the tokens written one after another spell `key`, without joining
// them into a text of their own.
bool joined_equals(std::span<const std::string> tokens, std::string_view key) {
  std::size_t length = 0;
  for (const auto& token : tokens) length += token.size();
  if (length != key.size()) return false;
  for (const auto& token : tokens) {
    if (key.substr(0, token.size()) != token) return false;
    key.remove_prefix(token.size());
  }
  return true;
}

// The walk of brand_words over the given keys; `words` collects scam rests.
bool walk(const Brand& brand, std::span<const std::string> tokens, bool strong_only,
          std::vector<std::string>* words) {
  bool found = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    for (const std::string_view key : brand.keys) {
      if (strong_only && (key == "upi" || scam(key))) continue;
      if (token == key) {
        found = true;
        continue;
      }
      if (token.size() < key.size()) continue;
      std::string_view rest;
      if (token.starts_with(key)) {
        rest = std::string_view(token).substr(key.size());
      } else if (token.ends_with(key)) {
        rest = std::string_view(token).substr(0, token.size() - key.size());
      } else {
        continue;
      }
      if (is_scam_rest(brand, rest)) {
        if (words) words->emplace_back(rest);
        found = true;
      } else if (key.size() >= 5) {
        found = true;
      }
    }
    for (std::size_t n = 2; n <= 4 && i + n <= tokens.size(); ++n) {
      for (const std::string_view key : brand.keys) {
        if (strong_only && (key == "upi" || scam(key))) continue;
        if (joined_equals(tokens.subspan(i, n), key)) found = true;
      }
    }
  }
  return found;
}

// Decodes one UTF-8 code point at `i` (invalid bytes as themselves).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The plain letter a look-alike character stands for, or 0.
char confusable(char32_t cp) {
  // Latin-1 and Latin Extended-A letters with marks.
  static constexpr std::string_view kLatin1 =
      "aaaaaaaceeeeiiii" "dnooooo ouuuuyts"  // U+00C0..U+00DF
      "aaaaaaaceeeeiiii" "dnooooo ouuuuyty";  // U+00E0..U+00FF
  static constexpr std::string_view kLatinA =
      "aaaaaaccccccccdd" "ddeeeeeeeeeegggg"  // U+0100..U+011F
      "gggghhhhiiiiiiii" "iijjjjkkklllllll"  // U+0120..U+013F
      "lllnnnnnnnnnoooo" "oooorrrrrrssssss"  // U+0140..U+015F
      "ssttttttuuuuuuuu" "uuuuwwyyyzzzzzzs";  // U+0160..U+017F
  if (cp >= 0xC0 && cp <= 0xFF) {
    const char c = kLatin1[cp - 0xC0];
    return c == ' ' ? 0 : c;
  }
  if (cp >= 0x100 && cp <= 0x17F) return kLatinA[cp - 0x100];
  if (cp >= 0xFF41 && cp <= 0xFF5A) return static_cast<char>('a' + (cp - 0xFF41));
  if (cp >= 0xFF21 && cp <= 0xFF3A) return static_cast<char>('a' + (cp - 0xFF21));
  switch (cp) {
    // Greek
    case 0x391: case 0x3B1: return 'a';
    case 0x392: case 0x3B2: return 'b';
    case 0x395: case 0x3B5: return 'e';
    case 0x397: return 'h';
    case 0x399: case 0x3B9: return 'i';
    case 0x39A: case 0x3BA: return 'k';
    case 0x39C: return 'm';
    case 0x39D: case 0x3B7: return 'n';
    case 0x39F: case 0x3BF: return 'o';
    case 0x3A1: case 0x3C1: return 'p';
    case 0x3A4: case 0x3C4: return 't';
    case 0x3A5: case 0x3C5: return 'u';
    case 0x3A7: case 0x3C7: return 'x';
    case 0x396: return 'z';
    case 0x3BD: return 'v';
    case 0x3C9: return 'w';
    // Cyrillic
    case 0x410: case 0x430: return 'a';
    case 0x412: case 0x432: return 'b';
    case 0x415: case 0x435: case 0x450: case 0x451: return 'e';
    case 0x41A: case 0x43A: return 'k';
    case 0x41C: case 0x43C: return 'm';
    case 0x41D: case 0x43D: return 'h';
    case 0x41E: case 0x43E: return 'o';
    case 0x420: case 0x440: return 'p';
    case 0x421: case 0x441: return 'c';
    case 0x422: case 0x442: return 't';
    case 0x423: case 0x443: return 'y';
    case 0x425: case 0x445: return 'x';
    case 0x405: case 0x455: return 's';
    case 0x406: case 0x456: case 0x407: case 0x457: return 'i';
    case 0x408: case 0x458: return 'j';
    case 0x4BA: case 0x4BB: return 'h';
    case 0x501: return 'd';
    case 0x51B: return 'q';
    case 0x51D: return 'w';
    case 0x261: return 'g';
    default: return 0;
  }
}

std::string to_unicode(const std::string& host) {
  char* out = nullptr;
  const int rc = idn2_to_unicode_8z8z(host.c_str(), &out, 0);
  if (rc != IDN2_OK || out == nullptr) {
    if (out) idn2_free(out);
    return host;
  }
  std::string text(out);
  idn2_free(out);
  return text;
}

}  // namespace lookalike_detail

std::span<const Brand> brands() { return lookalike_detail::kBrandTable; }

namespace lookalike_detail {

// The skeleton of every brand key, by brand and key, made once.
const std::vector<std::vector<std::string>>& key_skeletons() {
  static const std::vector<std::vector<std::string>> made = [] {
    std::vector<std::vector<std::string>> all;
    for (const auto& brand : kBrandTable) {
      auto& keys = all.emplace_back();
      for (const auto key : brand.keys) keys.push_back(skeleton(key));
    }
    return all;
  }();
  return made;
}

}  // namespace lookalike_detail

namespace lookalike_detail {

// What every name is checked against, made once: the official names (a host
// is official when it or one of its parents is one), and the brands' keys by
// their first letter.
struct BrandIndex {
  std::unordered_set<std::string_view> official;
  std::array<std::vector<std::pair<std::string_view, std::size_t>>, 256> keys_by_first;
};

const BrandIndex& brand_index() {
  static const BrandIndex made = [] {
    BrandIndex index;
    index.official.insert(kOfficialSuffixes.begin(), kOfficialSuffixes.end());
    for (std::size_t b = 0; b < std::size(kBrandTable); ++b) {
      index.official.insert(kBrandTable[b].domains.begin(), kBrandTable[b].domains.end());
      for (const auto key : kBrandTable[b].keys)
        if (!key.empty()) index.keys_by_first[static_cast<unsigned char>(key[0])].emplace_back(key, b);
    }
    return index;
  }();
  return made;
}

using Named = std::array<bool, std::size(kBrandTable)>;

// The brands one of whose keys the tokens spell somewhere, written one after
// another: only these can be named by a token, a part of one, or a run of
// them, so the others need no closer look.
Named brands_in(std::span<const std::string> tokens) {
  Named named{};
  std::string joined;
  for (const auto& token : tokens) joined += token;
  const auto& index = brand_index();
  for (std::size_t at = 0; at < joined.size(); ++at) {
    for (const auto& [key, b] : index.keys_by_first[static_cast<unsigned char>(joined[at])])
      if (!named[b] && joined.compare(at, key.size(), key) == 0) named[b] = true;
  }
  return named;
}

}  // namespace lookalike_detail

bool is_official(std::string_view host) {
  const auto& official = lookalike_detail::brand_index().official;
  // The host itself, then each parent: what it is at or below.
  for (std::string_view rest = host;;) {
    if (official.contains(rest)) return true;
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return false;
    rest.remove_prefix(dot + 1);
  }
}

bool is_scam_rest(const Brand& brand, std::string_view t) {
  if (t.empty()) return false;
  if (lookalike_detail::scam(t) || lookalike_detail::two_words(t, lookalike_detail::scam)) return true;
  if (brand.category == Category::Utility && !brand.domains.empty())
    return lookalike_detail::scam_or_utility(t) || lookalike_detail::two_words(t, lookalike_detail::scam_or_utility);
  return false;
}

std::optional<std::vector<std::string>> brand_words(const Brand& brand, std::span<const std::string> tokens) {
  std::vector<std::string> words;
  if (!lookalike_detail::walk(brand, tokens, false, &words)) return std::nullopt;
  return words;
}

bool named_strongly(const Brand& brand, std::span<const std::string> tokens) {
  return lookalike_detail::walk(brand, tokens, true, nullptr);
}

std::string fold_leet(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '!': case '1': case 'i': case '|': out.push_back('l'); break;
      case '$': case '5': out.push_back('s'); break;
      case '0': out.push_back('o'); break;
      case '3': out.push_back('e'); break;
      case '4': case '@': out.push_back('a'); break;
      case '7': out.push_back('t'); break;
      case '8': out.push_back('b'); break;
      case '9': out.push_back('g'); break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string fold_confusables(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = lookalike_detail::next_code_point(text, i);
    const char plain = lookalike_detail::confusable(cp);
    if (plain != 0) {
      out.push_back(plain);
    } else {
      lookalike_detail::append_utf8(out, cp);
    }
  }
  return out;
}

std::string skeleton(std::string_view text) {
  const std::string leet = fold_leet(text);
  std::string m;
  for (std::size_t i = 0; i < leet.size(); ++i) {
    if (leet[i] == 'r' && i + 1 < leet.size() && leet[i + 1] == 'n') {
      m.push_back('m');
      ++i;
    } else {
      m.push_back(leet[i]);
    }
  }
  std::string w;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i] == 'v' && i + 1 < m.size() && m[i + 1] == 'v') {
      w.push_back('w');
      ++i;
    } else {
      w.push_back(m[i]);
    }
  }
  return w;
}

bool one_edit_apart(std::string_view a, std::string_view b) {
  if (a == b) return false;
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() >= 2) return false;
  if (a.size() == b.size() + 1) {
    std::size_t i = 0;
    while (i < b.size() && a[i] == b[i]) ++i;
    return a.substr(i + 1) == b.substr(i);
  }
  std::size_t diff[2] = {0, 0};
  std::size_t diffs = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (diffs == 2) return false;
    diff[diffs++] = i;
  }
  if (diffs == 1) return true;
  return diffs == 2 && diff[1] == diff[0] + 1 && a[diff[0]] == b[diff[1]] && a[diff[1]] == b[diff[0]];
}

std::optional<LookalikeMatch> check(std::string_view host) {
  if (is_official(host)) return std::nullopt;
  const std::string host_text(host);
  // Internationalised names: judged in their Unicode form folded to Latin letters.
  const auto labels = lookalike_detail::split_any(host, ".", true);
  const bool idn = std::any_of(labels.begin(), labels.end(),
                               [](const std::string& l) { return l.size() >= 4 && l.starts_with("xn--"); });
  if (idn) {
    const std::string folded = fold_confusables(lookalike_detail::to_unicode(host_text));
    if (folded != host) {
      for (const auto& brand : lookalike_detail::kBrandTable)
        for (const auto domain : brand.domains)
          if (at_or_below(folded, domain)) return LookalikeMatch{Sign{LookAlikeLetters{}}, &brand};
      const auto tokens = lookalike_detail::tokens_of(folded);
      for (const auto& brand : lookalike_detail::kBrandTable)
        if (named_strongly(brand, tokens)) return LookalikeMatch{Sign{LookAlikeLetters{}}, &brand};
      for (const auto& brand : lookalike_detail::kBrandTable)
        if (brand_words(brand, tokens)) return LookalikeMatch{Sign{LookAlikeLetters{}}, &brand};
    }
  }

  const auto tokens = lookalike_detail::tokens_of(host);
  const std::size_t last_dot = host.rfind('.');
  const std::string_view tld = last_dot == std::string_view::npos ? host : host.substr(last_dot + 1);
  std::optional<LookalikeMatch> fallback;
  const auto named = lookalike_detail::brands_in(tokens);
  for (std::size_t b = 0; b < std::size(lookalike_detail::kBrandTable); ++b) {
    if (!named[b]) continue;
    const auto& brand = lookalike_detail::kBrandTable[b];
    const auto words = brand_words(brand, tokens);
    if (!words) continue;
    std::vector<std::string> found;
    const auto take = [&](const std::string& item) {
      if (lookalike_detail::is_key(brand, item) || !is_scam_rest(brand, item)) return;
      if (std::find(found.begin(), found.end(), item) == found.end()) found.push_back(item);
    };
    for (const auto& t : tokens) take(t);
    for (const auto& w : *words) take(w);
    Sign reason;
    if (!found.empty()) {
      reason = Sign{ScamWords{std::move(found)}};
    } else if (lookalike_detail::in(lookalike_detail::kRiskyTlds, tld)) {
      reason = Sign{RiskyTld{std::string(tld)}};
    } else {
      continue;
    }
    if (named_strongly(brand, tokens)) return LookalikeMatch{std::move(reason), &brand};
    if (!fallback) fallback = LookalikeMatch{std::move(reason), &brand};
  }
  if (fallback) return fallback;

  if (labels.size() < 2) return std::nullopt;
  std::string name_label;
  if (labels.size() == 2) {
    name_label = labels[0];
  } else {
    const std::string last_two = labels[labels.size() - 2] + "." + labels[labels.size() - 1];
    name_label = lookalike_detail::in(lookalike_detail::kRegistrySuffixes, last_two) ? labels[labels.size() - 3] : labels[labels.size() - 2];
  }
  const auto pieces = lookalike_detail::split_any(name_label, "-_", false);
  const bool has_scam_words = std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) {
    return lookalike_detail::scam(t) || lookalike_detail::two_words(t, lookalike_detail::scam);
  });
  // Each piece's skeleton once, each key's once for the process.
  std::vector<std::string> piece_skeletons;
  piece_skeletons.reserve(pieces.size());
  for (const auto& piece : pieces) piece_skeletons.push_back(skeleton(piece));
  const auto& key_skeletons = lookalike_detail::key_skeletons();
  for (std::size_t b = 0; b < std::size(lookalike_detail::kBrandTable); ++b) {
    const auto& brand = lookalike_detail::kBrandTable[b];
    for (std::size_t k = 0; k < brand.keys.size(); ++k) {
      const auto key = brand.keys[k];
      if (key.size() < 6) continue;
      const std::string& key_skeleton = key_skeletons[b][k];
      for (std::size_t p = 0; p < pieces.size(); ++p) {
        const auto& piece = pieces[p];
        if (piece == key) continue;
        if (piece_skeletons[p] == key_skeleton) return LookalikeMatch{Sign{LookAlikeLetters{}}, &brand};
        if (!has_scam_words && key.size() < 8) continue;
        if (one_edit_apart(piece, key)) return LookalikeMatch{Sign{Misspelled{}}, &brand};
      }
    }
  }
  return std::nullopt;
}

}  // namespace app_lib::web_protection::lookalike
