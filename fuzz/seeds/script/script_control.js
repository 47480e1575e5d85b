
function initialize() {
 step=0;
 flags=flags|2;
 report=new MFString('start','step 0') ;
}
function clamp(v,lo,hi) {
 if (v<lo) return lo;

 if (v>hi) return hi;

 return v;

}
function classify(n) {
 kind='none';
 switch (n%4){
 case 0:
 {
  kind='zero';
  break;
 }
 case 1:
 {
  kind='one';
  break;
 }
 case 2:
 {
  kind='two';
  break;
 }
default:
{
  kind='many';
 }}
 return kind;

}
function sumHistory() {
 s=0;
 i=0;
 while (i<history.length){
  if (history[i]<0) {
   i++;
   continue;
  }
  if (history[i]>100) break;
  s+=history[i];
  i++;
 }
 return s;

}
function tick(value,timestamp) {
 step++;
 choice_changed=step%3;
 level=clamp(level+(step%2==0 ? 0.1 : -0.05),0,1);
 bar.scale=new SFVec2f(1+20*level,1) ;
 history[step%8]=step;
 masked=(flags&6)^1;
 masked<<=2;
 masked>>=1;
 masked>>>=1;
 shifted=(step<<1)+(step>>1)+(step>>>2);
 ratio=10;
 ratio*=3;
 ratio/=2;
 ratio-=1;
 ratio%=7;
 flags|=8;
 flags&=15;
 flags^=1;
 neg=-step;
 inv=~flags;
 ok=!(step>10)&&(masked!=3||shifted>=0);
 readout.string=new MFString(classify(step),'sum '+sumHistory(),'ok '+ok) ;
 report=new MFString('step '+step,'level '+level) ;
}
function press(value,timestamp) {
 if (!value) return;

 step--;
 if (step<0) step=0;
 else step=step+0;
 for (k=0;k<8;k++){
  history[k]=history[k]*2-1;
 }
}

